// The traffic trace.
#include "platform/trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/system.h"

namespace {

constexpr std::size_t kLineSize = 1024;  // a note or an outcome; messages are written in pieces

// Null while the trace is closed; each writer checks it first, so nothing is written then.
std::FILE* trace_file = nullptr;
// Chooses between closing and only flushing in CloseTrace, so standard error is never closed.
bool trace_owns_file = false;
std::uint64_t trace_start_ms = 0;

void write_time(std::uint64_t ms) {
  std::fprintf(trace_file, "%8" PRIu64 " ms  ", ms);
}

}  // namespace

bool OpenTrace(const char* path) {
  // Closing first means reopening never leaks the old file, and the start time restarts.
  CloseTrace();
  if (path == nullptr) return false;
  if (std::strcmp(path, "-") == 0) {
    trace_file = stderr;
    trace_owns_file = false;
  } else {
    trace_file = host::open_file(path, true);
    if (trace_file == nullptr) return false;
    trace_owns_file = true;
  }
  // The start is taken only once a file is open.
  trace_start_ms = host::clock().now_ms();
  return true;
}

void CloseTrace() {
  if (trace_file == nullptr) return;
  if (trace_owns_file) {
    std::fclose(trace_file);
  } else {
    std::fflush(trace_file);
  }
  trace_file = nullptr;
}

bool TraceOn() {
  return trace_file != nullptr;
}

std::uint64_t TraceTime(std::uint64_t now_ms) {
  // A reading earlier than the start gives 0 instead of wrapping: start 1000, now 900 gives 0, not
  // nearly 2^64.
  return now_ms >= trace_start_ms ? now_ms - trace_start_ms : 0;
}

void TraceLine(const char* format, ...) {
  if (trace_file == nullptr) return;
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  // Text beyond 1023 characters is cut off; the buffer always ends in a terminator.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  write_time(TraceTime(host::clock().now_ms()));
  std::fprintf(trace_file, "%s\n", line);
  // Flushing each line keeps the trace complete if the program stops abruptly.
  std::fflush(trace_file);
}

void TraceMessage(std::uint64_t now_ms, const char* direction, const char* endpoint,
                  const std::uint8_t* bytes, std::size_t length) {
  if (trace_file == nullptr) return;
  write_time(TraceTime(now_ms));
  std::fprintf(trace_file, "%-3s %s  %zu bytes:", direction, endpoint, length);
  // In pieces of whole bytes, " XX" each.
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kBytesPerPiece = 256;
  // No terminator is needed, since fwrite is given the exact length.
  char piece[kBytesPerPiece * 3];
  for (std::size_t done = 0; done < length;) {
    // A 600-byte message goes out as pieces of 256, 256 and 88 bytes.
    const std::size_t count = std::min(length - done, kBytesPerPiece);
    for (std::size_t i = 0; i < count; ++i) {
      piece[3 * i] = ' ';
      piece[3 * i + 1] = kHex[bytes[done + i] >> 4];
      piece[3 * i + 2] = kHex[bytes[done + i] & 0x0F];
    }
    std::fwrite(piece, 1, 3 * count, trace_file);
    done += count;
  }
  std::fputc('\n', trace_file);
  std::fflush(trace_file);
}
