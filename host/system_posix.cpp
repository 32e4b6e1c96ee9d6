// The operating system on Linux (POSIX and glibc): see system.h.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "host/system.h"

namespace host {

std::vector<std::string> start_process(int argc, char** argv) {
  // A closed output must not end the program half-way through an update; the terminal reads a
  // failed write at a prompt as no answer.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

void end_process(int status) {
  std::exit(status);
}

std::string program_file() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string program_name() {
  return program_invocation_short_name;
}

std::FILE* open_file(const char* utf8_path, bool write) {
  return std::fopen(utf8_path, write ? "wb" : "rb");
}

RegularFile open_regular_file(const char* utf8_path) {
  RegularFile opened;
  // Without O_NONBLOCK, opening a FIFO would wait until a writer comes.
  const int fd = ::open(utf8_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    opened.regular = false;
    return opened;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.file = ::fdopen(fd, "rb");
  if (opened.file == nullptr) {
    opened.error = errno;
    ::close(fd);
  }
  return opened;
}

std::int64_t file_size(std::FILE* file) {
  struct stat status {};
  if (file == nullptr || ::fstat(::fileno(file), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool file_exists(const char* utf8_path) {
  return ::access(utf8_path, F_OK) == 0;
}

bool replace_file(const char* from_utf8, const char* to_utf8) {
  return std::rename(from_utf8, to_utf8) == 0;
}

bool remove_file(const char* utf8_path) {
  return std::remove(utf8_path) == 0;
}

char preferred_separator() {
  return '/';
}

bool is_path_separator(char c) {
  return c == '/';
}

bool is_absolute_path(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

bool is_terminal(std::FILE* stream) {
  return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

int terminal_columns(std::FILE* stream) {
  winsize size{};
  if (stream == nullptr || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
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
