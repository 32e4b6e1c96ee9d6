// The emulator on a stream of raw MIDI bytes both ways: a raw MIDI device (the device side of a USB
// MIDI gadget, rawmidi_backend.h) or a pair of file descriptors (standard input and output,
// fd_stream.h). What the two share lives here; each kind of stream says only how it is opened,
// polled, read, written and closed (ByteStream).
//
// One thread owns the stream: it polls for input, collects SysEx from the byte stream (real-time
// bytes anywhere), asks the device, and writes each reply when it is due. Writes never wait: what
// the stream cannot take at once stays queued until poll says it can, and nothing is drained (a
// drain on a gadget's card costs 50 ms, the driver having none of its own). With a packet size, a
// reply is written that many bytes at a time.
//
// A device that vanishes (--vanish-after) cannot take a stream away from whoever reads it: it falls
// silent, drops what it had queued, and reads and ignores what still comes. Whoever runs it
// unplugs the gadget, or ends the input.
//
// A stream that goes away (a gadget unplugged, its card gone) is closed; when its kind comes back
// (ByteStream::comes_back) the thread opens it again every 50 ms, and once it is back the device is
// powered again (DeviceHost::power_cycle) with its flash as it was. A stream that does not come
// back (the reader of our output gone) ends the backend at once. The end of the input ends it too,
// once the replies still due have been written: nothing the device answered is lost.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/emulator/device_host.h"
#include "tools/emulator/reply_schedule.h"
#include "tools/emulator/sysex_assembler.h"

namespace klt50 {

// How a read or a write went.
enum class StreamStatus {
  kOk,     // done, possibly with no bytes (nothing there now, or no room now)
  kEnded,  // a read: the input has ended; the output may still be written
  kGone,   // the stream has gone both ways
};

// One kind of byte stream. Called from the backend's thread only (and open before it starts).
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Opens the stream (again); false with `error` set when it is not there.
  virtual bool open(std::string& error) = 0;
  // `gone`: the stream went away, and with it what it had not passed on yet; otherwise what is
  // left unsent is dropped, so that closing does not wait for a reader that no longer reads.
  virtual void close(bool gone) = 0;
  // Whether a stream that went away may come back (a device plugged in again).
  virtual bool comes_back() const = 0;

  // The descriptors to poll: for input when `input`, for output when `output`. Poll reports a
  // stream that has gone either way.
  virtual void poll_descriptors(std::vector<pollfd>& fds, bool input, bool output) = 0;
  // Whether what poll returned in `fds` says the stream has gone.
  virtual bool gone(const std::vector<pollfd>& fds) const = 0;
  // Reads what is there (`count` 0 when nothing is) without waiting.
  virtual StreamStatus read(std::uint8_t* buffer, std::size_t size, std::size_t& count) = 0;
  // Writes as much of `data` as the stream takes now (`count` 0 when it takes nothing).
  virtual StreamStatus write(const std::uint8_t* data, std::size_t size, std::size_t& count) = 0;
};

class StreamBackend {
 public:
  // Null with `error` set when the stream cannot be opened.
  static std::unique_ptr<StreamBackend> open(std::unique_ptr<ByteStream> stream, DeviceHost& host,
                                             std::string& error);
  ~StreamBackend();
  StreamBackend(const StreamBackend&) = delete;
  StreamBackend& operator=(const StreamBackend&) = delete;

  void start();
  void stop();  // idempotent

  // Whether the stream is there (false from the moment it is found gone until it is open again),
  // and how many times it has been opened again.
  bool plugged() const { return plugged_.load(std::memory_order_acquire); }
  int replugs() const { return replugs_.load(std::memory_order_acquire); }
  // Whether the stream comes back once it has gone (see ByteStream::comes_back).
  bool comes_back() const { return stream_->comes_back(); }
  // True once the backend has ended for good: its input ended and what was due went out, or a
  // stream that does not come back went away. The thread has then returned.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  StreamBackend(std::unique_ptr<ByteStream> stream, DeviceHost& host)
      : stream_(std::move(stream)), host_(host) {}
  bool open_stream(std::string& error);
  void close_stream(bool gone);
  void run();
  // Each false when the stream has gone.
  bool take_input();
  bool write_queued();
  void queue(const std::vector<std::uint8_t>& bytes);
  // Nothing more will come in and nothing is left to go out.
  bool drained() const { return input_ended_ && pending_.empty() && unwritten_.empty(); }

  const std::unique_ptr<ByteStream> stream_;
  DeviceHost& host_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> plugged_{false};
  std::atomic<int> replugs_{0};
  std::atomic<bool> ended_{false};
  bool open_ = false;
  bool input_ended_ = false;
  SysexAssembler assembler_;
  ReplySchedule pending_;
  std::vector<std::uint8_t> unwritten_;  // due bytes the stream has not taken yet
  std::size_t written_ = 0;              // of unwritten_, taken already
};

}  // namespace klt50
