// The operating system through POSIX (glibc on Linux, emscripten's libc in a page): see system.h.
// What needs a system under the program (blocking waits, the process's end) is in
// system_linux.cpp, and in a page in system_web.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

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

}  // namespace host
