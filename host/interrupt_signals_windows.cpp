// Ctrl-C and Ctrl-Break on a Windows console as a request to stop. The console calls its handlers
// on a thread of its own, from which host::request_interrupt may be called directly.
#include <windows.h>

#include "host/host.h"
#include "host/interrupt_signals.h"

namespace host {
namespace {

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the default: end
  request_interrupt();
  return TRUE;
}

class ConsoleEvents final : public InterruptSignals {
 public:
  ConsoleEvents() { SetConsoleCtrlHandler(on_console_event, TRUE); }
  ~ConsoleEvents() override { SetConsoleCtrlHandler(on_console_event, FALSE); }
  ConsoleEvents(const ConsoleEvents&) = delete;
  ConsoleEvents& operator=(const ConsoleEvents&) = delete;
};

}  // namespace

std::unique_ptr<InterruptSignals> catch_interrupt_signals() {
  return std::make_unique<ConsoleEvents>();
}

}  // namespace host
