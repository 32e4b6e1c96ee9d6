// The test clock: time that moves only when someone sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "host/clock.h"

namespace host {

// Time that moves only when someone sleeps. Whatever is registered with on_advance (the virtual
// MIDI service) runs after every step and may block until the work due by then is done, so that
// a 2000 ms time-out with five attempts takes microseconds and gives the same result every run.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t start_ms = 0) : now_(start_ms) {}
  std::uint64_t now_ms() override;
  void sleep_ms(std::uint32_t ms) override;
  void relax() override;  // one millisecond
  void wake() override;
  // Lets time pass a millisecond at a time and stops after the millisecond in which a wake came,
  // so that a sleep ends exactly when the event that woke it was due.
  bool sleep_until_woken(std::uint32_t ms) override;

  void advance(std::uint64_t ms);
  // Called with the new time after every advance; returns a token for remove_listener.
  int add_listener(std::function<void(std::uint64_t)> listener);
  void remove_listener(int token);
  // Total milliseconds slept so far (relax included).
  std::uint64_t slept_ms();

 private:
  std::mutex mutex_;
  std::uint64_t now_;
  std::uint64_t slept_ = 0;
  std::atomic<bool> woken_{false};
  int next_token_ = 1;
  std::vector<std::pair<int, std::function<void(std::uint64_t)>>> listeners_;
};

}  // namespace host
