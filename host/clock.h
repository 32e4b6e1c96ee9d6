// The clock our timing functions stand on: a monotonic millisecond count and an idle wait that
// handles no events. The user interface's event loop uses the idle wait; GetTickCount cuts the
// count to 32 bits. Tests run on host/clock/virtual_clock.h.
#pragma once

#include <cstdint>
#include <memory>

namespace host {

class WakeSignal;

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

  // The main thread's wake-up. wake() may be called from any thread (a MIDI service's real-time
  // thread included): it never blocks and never allocates. sleep_until_woken lets at most `ms`
  // milliseconds pass without handling events and returns early once woken; a wake that came
  // while no one slept ends the next sleep at once. Returns whether it was woken.
  virtual void wake() = 0;
  virtual bool sleep_until_woken(std::uint32_t ms) = 0;
};

// The system's own clock, which host::clock() answers while no other is installed: the steady
// clock below (steady_clock.cpp), in a page the web clock (clock/web_clock.h).
Clock& system_clock();

// std::chrono::steady_clock; wake-ups through the system's own signal (host/system.h: a POSIX
// semaphore, a Win32 event), which blocks at once where the standard library's spins first.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  ~SteadyClock() override;
  SteadyClock(const SteadyClock&) = delete;
  SteadyClock& operator=(const SteadyClock&) = delete;

  std::uint64_t now_ms() override;
  void sleep_ms(std::uint32_t ms) override;
  void relax() override;
  void wake() override;
  bool sleep_until_woken(std::uint32_t ms) override;

 private:
  // Holds wakes not yet taken; a sleep takes them all.
  std::unique_ptr<WakeSignal> wakes_;
};

}  // namespace host
