/*
 * Keeps time as a counter under a mutex that moves only in advance, which every sleep reaches;
 * after each step advance calls every registered listener with the new time, outside the lock.
 * sleep_ms and relax also add to a slept total that a direct advance leaves alone.
 */
#include <algorithm>

#include "host/clock/virtual_clock.h"

namespace host {

std::uint64_t VirtualClock::now_ms() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleep_ms(std::uint32_t ms) {
  {
    std::lock_guard lock(mutex_);
    slept_ += ms;
  }
  advance(ms);
}

void VirtualClock::relax() {
  sleep_ms(1);
}

void VirtualClock::wake() {
  woken_.store(true, std::memory_order_release);
}

bool VirtualClock::sleep_until_woken(std::uint32_t ms) {
  // A wake already pending is still seen only after one step, so the call advances 1 ms before it
  // returns true.
  for (std::uint32_t slept = 0; slept < ms; ++slept) {
    sleep_ms(1);
    if (woken_.exchange(false, std::memory_order_acq_rel)) return true;
  }
  // With ms 0 no time passes; only a pending wake is taken and reported.
  return woken_.exchange(false, std::memory_order_acq_rel);
}

void VirtualClock::advance(std::uint64_t ms) {
  std::vector<std::function<void(std::uint64_t)>> to_call;
  std::uint64_t now;
  {
    std::lock_guard lock(mutex_);
    now_ += ms;
    now = now_;
    for (auto& entry : listeners_) to_call.push_back(entry.second);
  }
  // Listeners run without the lock: they may read the clock while they catch up.
  for (auto& listener : to_call) listener(now);
}

int VirtualClock::add_listener(std::function<void(std::uint64_t)> listener) {
  std::lock_guard lock(mutex_);
  const int token = next_token_++;
  listeners_.emplace_back(token, std::move(listener));
  return token;
}

void VirtualClock::remove_listener(int token) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [token](const auto& entry) { return entry.first == token; });
}

std::uint64_t VirtualClock::slept_ms() {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace host
