#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "host/clock.h"

namespace host {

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

SteadyClock::SteadyClock() {
  sem_init(&wakes_, 0, 0);
}

SteadyClock::~SteadyClock() {
  sem_destroy(&wakes_);
}

// sem_post never blocks and is safe even in a signal handler.
void SteadyClock::wake() {
  sem_post(&wakes_);
}

bool SteadyClock::sleep_until_woken(std::uint32_t ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  constexpr long kNanosecondsPerSecond = 1'000'000'000;
  constexpr long kNanosecondsPerMillisecond = 1'000'000;
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * kNanosecondsPerMillisecond;
  if (deadline.tv_nsec >= kNanosecondsPerSecond) {
    deadline.tv_nsec -= kNanosecondsPerSecond;
    ++deadline.tv_sec;
  }
  int result = 0;
  while ((result = sem_clockwait(&wakes_, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
  }
  if (result != 0) return false;
  // Every wake up to now is answered by this one return: the caller looks at what it waits for
  // next, and sees whatever the wakes announced.
  while (sem_trywait(&wakes_) == 0) {
  }
  return true;
}

}  // namespace host
