/*
 * Adapts an ALSA raw MIDI device to the ByteStream interface that StreamBackend drives, so the
 * shared backend loop can poll it, read it, write it and reopen it. Input and output are opened
 * together in non-blocking mode, and alsa-lib results are mapped onto StreamStatus: "nothing now"
 * becomes kOk with a count of 0, and any other failure becomes kGone. open_rawmidi_backend wraps a
 * new stream in StreamBackend::open, which makes the first open attempt itself. Because comes_back
 * is true, later opens come from the backend's thread, which retries until the card is back.
 */
#include "tools/emulator/rawmidi_backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace klt50 {

namespace {

// What poll says of a device whose card has gone.
constexpr short kGoneEvents = POLLERR | POLLHUP | POLLNVAL;

// alsa-lib's complaint at every attempt to open a card that is not there.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
           const char* /*format*/, ...) {}

class RawmidiStream : public ByteStream {
 public:
  explicit RawmidiStream(std::string device) : device_(std::move(device)) {}
  // Closes as if the stream had not gone, so unsent output is dropped and the close does not wait.
  ~RawmidiStream() override { close(false); }
  RawmidiStream(const RawmidiStream&) = delete;
  RawmidiStream& operator=(const RawmidiStream&) = delete;

  // After the first open, a device that is not there yet is the rule: alsa-lib keeps quiet.
  bool open(std::string& error) override {
    // Only the first open lets alsa-lib report its error; on later reopens a missing card is
    // expected and would otherwise be reported at every retry.
    if (opened_before_) snd_lib_error_set_handler(quiet);
    const int result = snd_rawmidi_open(&in_, &out_, device_.c_str(), SND_RAWMIDI_NONBLOCK);
    // Puts back alsa-lib's default handler so that errors outside reopening are still reported.
    if (opened_before_) snd_lib_error_set_handler(nullptr);
    if (result < 0) {
      // Keeps both handles null after a failure so that close() and the destructor have nothing to
      // close.
      in_ = nullptr;
      out_ = nullptr;
      error = "raw MIDI: cannot open " + device_ + ": " + snd_strerror(result);
      return false;
    }
    opened_before_ = true;
    return true;
  }

  void close(bool gone) override {
    if (out_ != nullptr) {
      // With the card gone there is nothing to drop; otherwise pending output is discarded so
      // closing does not wait on a reader.
      if (!gone) snd_rawmidi_drop(out_);
      snd_rawmidi_close(out_);
    }
    if (in_ != nullptr) snd_rawmidi_close(in_);
    in_ = nullptr;
    out_ = nullptr;
  }

  bool comes_back() const override { return true; }

  // Input descriptors come first, then output. A direction that is not wanted keeps its
  // descriptors with events set to 0, because poll still reports POLLERR, POLLHUP and POLLNVAL for
  // them, and gone() relies on that.
  void poll_descriptors(std::vector<pollfd>& fds, bool input, bool output) override {
    const std::size_t in_at = fds.size();
    append(fds, in_);
    if (!input) {
      for (std::size_t i = in_at; i < fds.size(); ++i) fds[i].events = 0;
    }
    const std::size_t out_at = fds.size();
    append(fds, out_);
    if (!output) {
      for (std::size_t i = out_at; i < fds.size(); ++i) fds[i].events = 0;
    }
  }

  bool gone(const std::vector<pollfd>& fds) const override {
    return std::any_of(fds.begin(), fds.end(),
                       [](const pollfd& fd) { return (fd.revents & kGoneEvents) != 0; });
  }

  StreamStatus read(std::uint8_t* buffer, std::size_t size, std::size_t& count) override {
    count = 0;
    const ssize_t got = snd_rawmidi_read(in_, buffer, size);
    // A raw MIDI device never reports kEnded: "no data now" and a zero read both count as an empty
    // read.
    if (got == -EAGAIN || got == 0) return StreamStatus::kOk;
    if (got < 0) return StreamStatus::kGone;  // -ENODEV: the card has gone
    count = static_cast<std::size_t>(got);
    return StreamStatus::kOk;
  }

  StreamStatus write(const std::uint8_t* data, std::size_t size, std::size_t& count) override {
    count = 0;
    const ssize_t put = snd_rawmidi_write(out_, data, size);
    if (put == -EAGAIN) return StreamStatus::kOk;
    if (put < 0) return StreamStatus::kGone;
    count = static_cast<std::size_t>(put);
    return StreamStatus::kOk;
  }

 private:
  // Appends nothing when alsa-lib reports no descriptors or an error.
  static void append(std::vector<pollfd>& fds, snd_rawmidi_t* rawmidi) {
    const int count = snd_rawmidi_poll_descriptors_count(rawmidi);
    if (count <= 0) return;
    const std::size_t at = fds.size();
    fds.resize(at + static_cast<std::size_t>(count));
    snd_rawmidi_poll_descriptors(rawmidi, fds.data() + at, static_cast<unsigned>(count));
  }

  const std::string device_;
  snd_rawmidi_t* in_ = nullptr;
  snd_rawmidi_t* out_ = nullptr;
  // Set by the first successful open and never cleared, so every later open runs with alsa-lib's
  // error reporting silenced.
  bool opened_before_ = false;
};

}  // namespace

std::unique_ptr<StreamBackend> open_rawmidi_backend(const std::string& device, DeviceHost& host,
                                                    std::string& error) {
  return StreamBackend::open(std::make_unique<RawmidiStream>(device), host, error);
}

}  // namespace klt50
