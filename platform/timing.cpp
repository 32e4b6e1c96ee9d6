// Sleep and GetTickCount: a millisecond wait that runs the event loop, and a millisecond clock
// that wraps at 32 bits.
#include "host/host.h"
#include "platform/maclib.h"

void Sleep(int milliseconds) {
  // A negative wait is taken as 0: handle what is pending and return.
  host::ui().run_event_loop(milliseconds > 0 ? static_cast<std::uint32_t>(milliseconds) : 0u);
}

void SleepUntilWoken(std::uint32_t milliseconds) {
  host::ui().run_event_loop_until_woken(milliseconds);
}

std::uint32_t GetTickCount() {
  // The low 32 bits: wraps to 0 after about 49.7 days. Callers take the unsigned difference of
  // two readings, which stays right across the wrap.
  return static_cast<std::uint32_t>(host::clock().now_ms());
}
