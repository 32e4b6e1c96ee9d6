// What went wrong, in one line, for the user and for support. Notes (a settings file that is
// missing, a progress window that cannot be shown) are printed as they happen; the reason why the
// run failed is kept until the shell shows its failure alert, and printed then. Each line goes to
// standard error as "klt50-programmer: <text>", and to the trace when one is open.
#pragma once

#include <cstddef>
#include <cstdio>

#include "host/printf_format.h"

// What kind of failure the run ended in; the shell turns it into the exit status.
enum class FailureKind {
  kNone,
  kNoMidiClient,  // the MIDI client could not be created
  kNoDevice,      // no candidate answered the identity query
  kUpdate,        // the update failed on a device that was found
  kCancelled,     // the program was asked to stop before anything was sent to the bootloader
};

constexpr std::size_t kReportLineSize = 512;  // longer lines are cut

// Prints a note now.
void ReportNote(const char* format, ...) KLT50_PRINTF_FORMAT(1, 2);
// Keeps the reason why the run fails (a later one replaces an earlier one); printed by
// PrintFailureReason.
void ReportFailure(FailureKind kind, const char* format, ...) KLT50_PRINTF_FORMAT(2, 3);
// Returns the kind of the failure reported since the last reset, kNone when there was none.
FailureKind ReportedFailureKind();
// Returns the reason reported since the last reset; "" when there was none.
const char* ReportedFailure();
// Prints the reason kept, if any.
void PrintFailureReason();
// Forgets the failure (tests, and the start of a run).
void ResetReport();
// Where the lines go: standard error unless a test sets another stream (null: standard error).
void SetReportStream(std::FILE* stream);
