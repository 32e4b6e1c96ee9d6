// Inside the MIDI transport: what the MIDI service's thread received, kept for the trace. While the
// trace is on, the read procedure copies every packet with its time into a ring, without locks or
// allocation; the main thread takes them out and writes whole messages to the trace.
#pragma once

#include <cstddef>
#include <cstdint>

// Main thread: captures from now on exactly when the trace is open.
void SyncTraceCapture();
// MIDI service's thread: keeps `length` received bytes, if capturing.
void CaptureReceived(const std::uint8_t* data, std::size_t length);
// Main thread: writes what was received since the last call to the trace, a line per message
// (real-time bytes and bytes outside any message on lines of their own), from `endpoint`.
void WriteCapturedToTrace(const char* endpoint);
// Forgets what was kept (tests).
void ResetTraceCapture();
