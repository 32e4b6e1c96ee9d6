#include <chrono>
#include <thread>

#include "host/clock.h"
#include "host/system.h"

namespace host {

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

std::uint64_t SteadyClock::now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::sleep_ms(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SteadyClock::relax() {
  std::this_thread::yield();
}

SteadyClock::SteadyClock() : wakes_(std::make_unique<WakeSignal>()) {}

SteadyClock::~SteadyClock() = default;

void SteadyClock::wake() {
  wakes_->post();
}

// Every wake up to now is answered by one return: the caller looks at what it waits for next, and
// sees whatever the wakes announced.
bool SteadyClock::sleep_until_woken(std::uint32_t ms) {
  return wakes_->wait(ms);
}

}  // namespace host
