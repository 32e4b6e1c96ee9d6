// What the POSIX parts (system_posix.cpp) leave to Linux: the process's end, and the waits that
// block the thread (the terminal's input, the clock's wake signal), which a page cannot have.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "host/system.h"

namespace host {

void end_process(int status) {
  std::exit(status);
}

std::string program_file() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// poll on the input and on a pipe of our own, which wake() writes (a write to a non-blocking pipe
// never blocks; a full pipe drops the byte, and one is enough).
struct InputWatch::Native {
  int input = -1;
  int wake_read = -1;
  int wake_write = -1;
};

InputWatch::InputWatch(std::FILE* input) : native_(std::make_unique<Native>()) {
  native_->input = input != nullptr ? ::fileno(input) : -1;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    native_->wake_read = ends[0];
    native_->wake_write = ends[1];
  }
}

InputWatch::~InputWatch() {
  if (native_->wake_read >= 0) ::close(native_->wake_read);
  if (native_->wake_write >= 0) ::close(native_->wake_write);
}

InputWatch::Ready InputWatch::wait(int ms) {
  pollfd fds[2] = {{native_->input, POLLIN, 0}, {native_->wake_read, POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, native_->wake_read >= 0 ? 2 : 1, ms);
  } while (ready < 0 && errno == EINTR);
  bool woken = false;
  char bytes[64];
  while (native_->wake_read >= 0 && ::read(native_->wake_read, bytes, sizeof bytes) > 0) {
    woken = true;
  }
  if (ready > 0 && fds[0].revents != 0) return Ready::kInput;
  return woken ? Ready::kWoken : Ready::kTimeout;
}

long InputWatch::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(native_->input, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

void InputWatch::wake() {
  if (native_->wake_write < 0) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(native_->wake_write, &byte, 1);
}

// A POSIX semaphore, which blocks at once where the standard library's spins first. sem_post
// never blocks and is safe even in a signal handler.
struct WakeSignal::Native {
  sem_t posts;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
  sem_init(&native_->posts, 0, 0);
}

WakeSignal::~WakeSignal() {
  sem_destroy(&native_->posts);
}

void WakeSignal::post() {
  sem_post(&native_->posts);
}

bool WakeSignal::wait(std::uint32_t ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  constexpr long kNanosecondsPerSecond = 1'000'000'000;
  constexpr long kNanosecondsPerMillisecond = 1'000'000;
  constexpr std::uint32_t kMillisecondsPerSecond = 1000;
  deadline.tv_sec += static_cast<time_t>(ms / kMillisecondsPerSecond);
  deadline.tv_nsec += static_cast<long>(ms % kMillisecondsPerSecond) * kNanosecondsPerMillisecond;
  if (deadline.tv_nsec >= kNanosecondsPerSecond) {
    deadline.tv_nsec -= kNanosecondsPerSecond;
    ++deadline.tv_sec;
  }
  int result = 0;
  while ((result = sem_clockwait(&native_->posts, CLOCK_MONOTONIC, &deadline)) != 0 &&
         errno == EINTR) {
  }
  if (result != 0) return false;
  // Every post up to now is answered by this one return.
  while (sem_trywait(&native_->posts) == 0) {
  }
  return true;
}

}  // namespace host
