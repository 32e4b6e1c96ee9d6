// Notes and the reason of a failed run, one line each.
#include "platform/report.h"

#include <cstdarg>

#include "platform/maclib.h"
#include "platform/trace.h"

namespace {

constexpr const char* kProgramName = "klt50-programmer";

std::FILE* report_stream = nullptr;  // null: standard error
FailureKind failure_kind = FailureKind::kNone;
char failure_reason[kReportLineSize] = "";

std::FILE* stream() {
  return report_stream != nullptr ? report_stream : stderr;
}

void print_line(const char* line) {
  // After what the interface has written so far, when both go to the same place.
  std::fflush(stdout);
  std::fprintf(stream(), "%s: %s\n", kProgramName, line);
  std::fflush(stream());
}

}  // namespace

void ReportNote(const char* format, ...) {
  char line[kReportLineSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  print_line(line);
  TraceLine("note: %s", line);
}

void ReportFailure(FailureKind kind, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(failure_reason, sizeof failure_reason, format, arguments);
  va_end(arguments);
  failure_kind = kind;
  TraceLine("failure: %s", failure_reason);
}

FailureKind ReportedFailureKind() {
  return failure_kind;
}

const char* ReportedFailure() {
  return failure_reason;
}

void PrintFailureReason() {
  if (failure_reason[0] != '\0') print_line(failure_reason);
}

void ResetReport() {
  failure_kind = FailureKind::kNone;
  failure_reason[0] = '\0';
}

void SetReportStream(std::FILE* stream_to_use) {
  report_stream = stream_to_use;
}
