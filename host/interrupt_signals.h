// Ctrl-C and SIGTERM as a request to stop (host::request_interrupt), for the programs: on POSIX
// (interrupt_signals.cpp) and on a Windows console, Ctrl-C and Ctrl-Break
// (interrupt_signals_windows.cpp, through the console's own handler thread).
#pragma once

#include <memory>

namespace host {

// While an object lives, SIGINT and SIGTERM ask the program to stop instead of ending it: the
// signal handler only writes a byte to a pipe (which is safe in a handler), and a thread of its own
// reads it and calls host::request_interrupt, which may wake the user interface. Restores the
// signals' earlier handling on destruction.
class InterruptSignals {
 public:
  virtual ~InterruptSignals() = default;
};
std::unique_ptr<InterruptSignals> catch_interrupt_signals();

}  // namespace host
