// The clock our timing functions stand on: a monotonic millisecond count and an idle wait that
// handles no events. The user interface's event loop uses the idle wait; GetTickCount cuts the
// count to 32 bits. Tests run on host/clock/virtual_clock.h.
#pragma once

#include <cstdint>

namespace host {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed point; never goes backwards.
  virtual std::uint64_t now_ms() = 0;
  // Lets at least `ms` milliseconds pass without handling events.
  virtual void sleep_ms(std::uint32_t ms) = 0;
  // Gives other threads a chance to run, for polling loops that must not pause. A virtual clock
  // moves its time on here, so that a loop bounded by the clock ends.
  virtual void relax() = 0;
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  std::uint64_t now_ms() override;
  void sleep_ms(std::uint32_t ms) override;
  void relax() override;
};

}  // namespace host
