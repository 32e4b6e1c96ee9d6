// The traffic trace: when opened (--trace), every message sent and received with its time, its
// direction, its endpoint and its bytes; each wait's outcome; each discovery candidate and its
// answer; notes and the run's outcome. Written by the main thread only; nothing is written while
// it is closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/printf_format.h"

// Opens the trace on the file `path`, or on standard error for "-". Returns false when the file
// cannot be opened. Times in the trace count from this call.
bool OpenTrace(const char* path);
void CloseTrace();
// Returns whether the trace is open.
bool TraceOn();
// Returns the milliseconds since the trace was opened at clock time `now_ms`.
std::uint64_t TraceTime(std::uint64_t now_ms);
// Writes one line: the milliseconds since the trace was opened, then the text.
void TraceLine(const char* format, ...) KLT50_PRINTF_FORMAT(1, 2);
// Writes one message: at `now_ms` on the clock, `direction` ("out" or "in"), the endpoint's name,
// the length and the bytes in hex.
void TraceMessage(std::uint64_t now_ms, const char* direction, const char* endpoint,
                  const std::uint8_t* bytes, std::size_t length);
