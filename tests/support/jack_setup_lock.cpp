#include "tests/support/jack_setup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(5);

// The file lock is taken once per process: threads queue for it, and nested holders in the thread
// that has it only count.
std::mutex state_mutex;
std::condition_variable state_changed;
std::thread::id owner;  // under state_mutex
int depth = 0;          // under state_mutex
int lock_fd = -1;       // the owner's

std::string lock_path() {
  return "/tmp/klt50-jack-setup-" + std::to_string(getuid()) + ".lock";
}

bool take_file_lock(std::chrono::steady_clock::time_point deadline) {
  // Close-on-exec: a program started while the lock is held must not keep it.
  if (lock_fd < 0) lock_fd = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd < 0) return false;
  while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPoll);
  }
  return true;
}

}  // namespace

JackSetupLock::JackSetupLock(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock state(state_mutex);
  if (depth > 0 && owner == std::this_thread::get_id()) {
    ++depth;
    held_ = true;
    return;
  }
  if (!state_changed.wait_until(state, deadline, [] { return depth == 0; })) return;
  owner = std::this_thread::get_id();
  depth = 1;
  state.unlock();
  const bool taken = take_file_lock(deadline);
  state.lock();
  if (!taken) {
    depth = 0;
    owner = {};
    state_changed.notify_all();
    return;
  }
  held_ = true;
}

JackSetupLock::~JackSetupLock() {
  if (!held_) return;
  const std::lock_guard state(state_mutex);
  if (--depth > 0) return;
  flock(lock_fd, LOCK_UN);
  owner = {};
  state_changed.notify_all();
}

}  // namespace testsupport
