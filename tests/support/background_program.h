// A program run in the background for a test: started with extra environment, its standard
// output collected, waited for a line it prints when it is ready, signalled and reaped. Every wait
// is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class BackgroundProgram {
 public:
  static constexpr std::chrono::seconds kDefaultReadyTimeout{10};
  static constexpr std::chrono::seconds kDefaultExitTimeout{10};

  // Starts `path` with `args` (without the program name) and the environment of this process
  // plus `env` ("NAME=VALUE" entries, replacing variables of the same name). Standard error is
  // shared with the test; standard output is collected.
  BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {});
  ~BackgroundProgram();  // kills a program still running
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0 || exited_; }
  pid_t pid() const { return pid_; }

  // Waits until the program has printed a line equal to `line`; false when it ends or the time
  // runs out first.
  bool wait_for_line(const std::string& line,
                     std::chrono::milliseconds timeout = kDefaultReadyTimeout);

  void signal(int signal_number);

  // Waits for the program to end (killing it after `timeout`) and returns everything it printed.
  std::string finish(std::chrono::milliseconds timeout = kDefaultExitTimeout);
  // The exit status as waitpid gives it; meaningful after finish().
  int wait_status() const { return wait_status_; }
  bool exited_normally(int code = 0) const;

  const std::string& output() const { return output_; }

 private:
  // Reads what is available, waiting at most `wait`; false at end of output.
  bool read_some(std::chrono::milliseconds wait);
  bool has_line(const std::string& line) const;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int wait_status_ = 0;
  std::string output_;
};

}  // namespace testsupport
