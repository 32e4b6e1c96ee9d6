/*
 * Runs a program as a child process with stdin from /dev/null and stdout into a pipe, and gathers
 * that output for tests. The child gets the current environment with the given variables replacing
 * or adding to it. read_some polls the pipe and appends to output_. has_line and wait_for_line
 * look for whole output lines, and signal sends a signal to the child. finish reads to end of
 * output, reaps the child (killing it at the deadline), then drains the pipe; exited_normally
 * reads the status it stores. The destructor kills and reaps a child that is still running.
 */
#include "tests/support/background_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kReapPoll = std::chrono::milliseconds(10);
constexpr std::size_t kReadChunk = 4096;

// Keeps each variable of the current environment unless `extra` names it, then appends all of
// `extra`. With extra {"PATH=/x"}, the old PATH is dropped and "PATH=/x" comes last. An entry
// without '=' has its whole text as its name.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const auto& added : extra) replaced = replaced || added.substr(0, added.find('=')) == name;
    if (!replaced) result.push_back(variable);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// The pointers point into `strings`, which must outlive their use. The list ends with the null
// entry that posix_spawn needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
  int pipe_fds[2];
  // O_CLOEXEC keeps the child from inheriting either pipe end by exec. The dup2 onto stdout below
  // gives the child a copy that stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv_strings = {path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read end would never see end of file after the
  // child exits.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = pipe_fds[0];
}

// Kills and reaps a child that finish did not reap, so no child process outlives the object.
BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

// Returns true after a timeout or after reading data. It returns false only once the pipe has
// reached end of file, failed, or was already closed, and it closes the descriptor in those cases.
bool BackgroundProgram::read_some(std::chrono::milliseconds wait) {
  if (out_fd_ < 0) return false;
  pollfd fd{out_fd_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[kReadChunk];
  const ssize_t got = read(out_fd_, buffer, sizeof buffer);
  if (got <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Only lines ended by '\n' count, and a line must equal `line` exactly. "ok" does not match
// "okay\n".
bool BackgroundProgram::has_line(const std::string& line) const {
  std::size_t start = 0;
  while (start < output_.size()) {
    const std::size_t end = output_.find('\n', start);
    if (end == std::string::npos) return false;  // an unfinished line does not count yet
    if (output_.compare(start, end - start, line) == 0 && end - start == line.size()) return true;
    start = end + 1;
  }
  return false;
}

bool BackgroundProgram::wait_for_line(const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!has_line(line)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Stops early once the deadline passes or the pipe ends, then checks one last time for a line
    // read just before.
    if (left.count() <= 0 || !read_some(left)) return has_line(line);
  }
  return true;
}

void BackgroundProgram::signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

std::string BackgroundProgram::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Read to the end of its output, then reap it.
  while (out_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Stops reading at the deadline even if the child is still writing. The reaping loop below
    // then kills it.
    if (left.count() <= 0) break;
    read_some(left);
  }
  while (pid_ > 0) {
    const pid_t done = waitpid(pid_, &wait_status_, WNOHANG);
    // A waitpid error also ends the wait, so the loop cannot spin on a child that is already gone.
    if (done == pid_ || done < 0) {
      pid_ = -1;
      exited_ = true;
      break;
    }
    // At the deadline the child is killed and then waited for without WNOHANG, so wait_status_
    // always ends up filled.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &wait_status_, 0);
      pid_ = -1;
      exited_ = true;
      break;
    }
    std::this_thread::sleep_for(kReapPoll);
  }
  // Whatever is left in the pipe after a kill.
  while (out_fd_ >= 0 && read_some(std::chrono::milliseconds(0))) {
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) break;
  }
  return output_;
}

// True only after finish has reaped the child and it ended by exiting with `code`. A child killed
// by a signal is never reported as a normal exit.
bool BackgroundProgram::exited_normally(int code) const {
  return exited_ && WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == code;
}

}  // namespace testsupport
