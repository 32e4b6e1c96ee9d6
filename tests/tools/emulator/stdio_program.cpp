/*
 * Starts a program with its standard input, output and error on three pipes, and lets a test feed
 * it, collect what it prints and reap it, each within a time limit. The constructor spawns the
 * program and keeps the test's ends of the pipes. read_some is the one place that polls and reads:
 * it appends to output_ or error_, and closes an end once that end reports end-of-file.
 * wait_until, the two waiters built on it, and finish all loop over read_some against a deadline.
 * finish sets pid_ to -1 once it has reaped the child, so the destructor kills and waits only for
 * a child still unreaped.
 */
#include "tests/tools/emulator/stdio_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

extern char** environ;

namespace klt50_test {
namespace {

// The most bytes taken from one ready pipe in a single read_some call; anything more waiting there
// is read on the next call.
constexpr std::size_t kReadChunk = 4096;
// Pause between the non-blocking waitpid checks in finish while the child is still running.
constexpr auto kReapPoll = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

// Negative once the deadline has passed, which every caller treats as no time left.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// Leaves fd at -1, so closing the same member again does nothing, as when the destructor runs
// after close_input.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

StdioProgram::StdioProgram(const std::string& path, const std::vector<std::string>& args) {
  // Its input, its output, its error: each [0] the reading end, [1] the writing end.
  std::array<std::array<int, 2>, 3> pipes{};
  for (std::size_t made = 0; made < pipes.size(); ++made) {
    // The pipes are close-on-exec so the test's own ends do not stay open in the child; the dup2
    // actions give the child copies on 0, 1 and 2 without that flag. If a pipe fails, the ones
    // already made are closed and pid_ stays -1.
    if (pipe2(pipes[made].data(), O_CLOEXEC) != 0) {
      for (std::size_t i = 0; i < made; ++i) {
        close(pipes[i][0]);
        close(pipes[i][1]);
      }
      return;
    }
  }
  auto& [in, out, err] = pipes;
  // argv[0] is the path itself. The strings are copied because argv needs non-const char pointers
  // that stay valid until posix_spawn returns.
  std::vector<std::string> strings = {path};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; while it still held out[1] or err[1], reading those pipes
  // would never reach end-of-file after the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (spawned != 0) {
    close_input();
    close_output();
    close_fd(err_fd_);
    return;
  }
  pid_ = pid;
  // A program that has ended must not end this test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

StdioProgram::~StdioProgram() {
  if (pid_ > 0) {
    // SIGKILL and then a blocking waitpid, so no child outlives the object unreaped.
    kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
  }
  close_input();
  close_output();
  close_fd(err_fd_);
}

bool StdioProgram::write(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
    // Interrupted before anything was written: try again. Zero or any other error fails, including
    // EPIPE once the child has closed its input, since SIGPIPE is ignored. A short write loops for
    // the rest.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

void StdioProgram::close_input() {
  close_fd(in_fd_);
}

void StdioProgram::close_output() {
  close_fd(out_fd_);
}

void StdioProgram::signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

bool StdioProgram::read_some(std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{pollfd{out_fd_, POLLIN, 0}, pollfd{err_fd_, POLLIN, 0}};
  // A closed end left in fds carries fd -1, which poll ignores.
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // A negative wait is clamped to 0 so poll returns at once; a timeout or a poll error still
  // returns true, because the pipes may still be open.
  if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait.count(), 0))) <= 0) {
    return true;
  }
  std::array<char, kReadChunk> buffer{};
  for (pollfd& fd : fds) {
    if (fd.fd < 0 || fd.revents == 0) continue;
    const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
    // Maps the polled descriptor back to the member it came from, so closing it marks that stream
    // as ended.
    int& ours = fd.fd == out_fd_ ? out_fd_ : err_fd_;
    // A hang-up also sets revents; read then returns 0 and that end is closed.
    if (got <= 0) {
      close_fd(ours);
    } else if (&ours == &out_fd_) {
      output_.insert(output_.end(), buffer.begin(), buffer.begin() + got);
    } else {
      error_.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  return true;
}

bool StdioProgram::wait_until(const std::function<bool(const Bytes&, const std::string&)>& done,
                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(output_, error_)) {
    const auto left = left_until(deadline);
    // After the deadline, or once both outputs have ended, the predicate gets one last look at
    // what was collected.
    if (left.count() <= 0 || !read_some(left)) return done(output_, error_);
  }
  return true;
}

bool StdioProgram::wait_for_error_line(const std::string& line, std::chrono::milliseconds limit) {
  return wait_until(
      [&](const Bytes&, const std::string& error) {
        // Only a whole line counts, at the start or after a newline, and with its own newline: for
        // line "ready", "ready-ish" does not match, nor does an unfinished "ready".
        return error.starts_with(line + "\n") || error.find("\n" + line + "\n") != error.npos;
      },
      limit);
}

bool StdioProgram::wait_for_output(std::size_t count, std::chrono::milliseconds limit) {
  return wait_until([&](const Bytes& output, const std::string&) { return output.size() >= count; },
                    limit);
}

bool StdioProgram::finish(int status, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Draining first lets a child that is blocked on a full pipe finish and exit.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && left_until(deadline).count() > 0) {
    read_some(left_until(deadline));
  }
  bool by_itself = false;
  while (pid_ > 0) {
    const pid_t reaped = waitpid(pid_, &wait_status_, WNOHANG);
    if (reaped == pid_) {
      pid_ = -1;
      by_itself = true;
    } else if (left_until(deadline).count() <= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &wait_status_, 0);
      pid_ = -1;
    } else {
      std::this_thread::sleep_for(kReapPoll);
    }
  }
  // by_itself is still false if pid_ was already -1 on entry, so a program that never started, or
  // was already reaped, fails here.
  return by_itself && WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == status;
}

}  // namespace klt50_test
