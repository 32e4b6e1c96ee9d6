// klt50-emulator --stdio (or any program) run with pipes on its standard input, output and error:
// bytes written to its input, its output and its error collected apart, waited for with bounds,
// signalled and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace klt50_test {

class StdioProgram {
 public:
  using Bytes = std::vector<std::uint8_t>;

  StdioProgram(const std::string& path, const std::vector<std::string>& args);
  ~StdioProgram();  // kills a program still running
  StdioProgram(const StdioProgram&) = delete;
  StdioProgram& operator=(const StdioProgram&) = delete;

  bool started() const { return pid_ > 0; }

  // Writes all of `bytes` to its input; false when it cannot take them.
  bool write(const Bytes& bytes);
  // Ends its input.
  void close_input();
  // Stops reading its output: a reader that has gone.
  void close_output();
  void signal(int signal_number);

  // Reads until `done(output, error)` holds; false when the program ends or `limit` passes first.
  bool wait_until(const std::function<bool(const Bytes&, const std::string&)>& done,
                  std::chrono::milliseconds limit);
  // Until its standard error has a line equal to `line`.
  bool wait_for_error_line(const std::string& line, std::chrono::milliseconds limit);
  // Until its output holds at least `count` bytes.
  bool wait_for_output(std::size_t count, std::chrono::milliseconds limit);

  // Reads to the end of both outputs and reaps the program (killing it after `limit`); true when
  // it exited by itself with `status`.
  bool finish(int status, std::chrono::milliseconds limit);
  int wait_status() const { return wait_status_; }

  const Bytes& output() const { return output_; }
  const std::string& error() const { return error_; }

 private:
  // Reads what comes within `wait`; false once both outputs have ended.
  bool read_some(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int wait_status_ = 0;
  Bytes output_;
  std::string error_;
};

}  // namespace klt50_test
