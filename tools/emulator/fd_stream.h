// The emulator on a pair of file descriptors: raw MIDI bytes in on one, the device's replies out on
// the other (--stdio: standard input and output), for a test that plays the MIDI service itself,
// such as a web page's stand-in for Web MIDI, which hands the bytes over through pipes.
//
// A byte stream (stream_backend.h) that does not come back: the end of the input ends the device
// once its due replies are out; a reader of the output that has gone ends it at once. The
// descriptors are the caller's: they are left blocking (standard input and output may be shared
// with other programs), and every read and write is preceded by a poll that says it will not wait,
// with writes of at most PIPE_BUF bytes, which a pipe that polls writable takes whole.
#pragma once

#include <memory>
#include <string>

#include "tools/emulator/device_host.h"
#include "tools/emulator/stream_backend.h"

namespace klt50 {

class FdStream : public ByteStream {
 public:
  FdStream(int input, int output) : input_(input), output_(output) {}

  bool open(std::string& error) override;
  void close(bool /*gone*/) override {}
  bool comes_back() const override { return false; }
  void poll_descriptors(std::vector<pollfd>& fds, bool input, bool output) override;
  bool gone(const std::vector<pollfd>& fds) const override;
  StreamStatus read(std::uint8_t* buffer, std::size_t size, std::size_t& count) override;
  StreamStatus write(const std::uint8_t* data, std::size_t size, std::size_t& count) override;

 private:
  const int input_;
  const int output_;
};

// The device on standard input and output.
std::unique_ptr<StreamBackend> open_stdio_backend(DeviceHost& host, std::string& error);

}  // namespace klt50
