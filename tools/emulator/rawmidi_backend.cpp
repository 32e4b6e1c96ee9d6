#include "tools/emulator/rawmidi_backend.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace klt50 {

namespace {

// Longest time the thread sleeps in poll, so that it sees stop() and a vanished device.
constexpr int kPollIdleMs = 20;
// How often an unplugged device is looked for.
constexpr auto kReopenPoll = std::chrono::milliseconds(50);
// Bytes taken from the device per read.
constexpr std::size_t kReadChunk = 1024;
// What poll says of a device whose card has gone.
constexpr short kGoneEvents = POLLERR | POLLHUP | POLLNVAL;

// alsa-lib's complaint at every attempt to open a card that is not there.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
           const char* /*format*/, ...) {}

}  // namespace

std::unique_ptr<RawmidiBackend> RawmidiBackend::open(const std::string& device, DeviceHost& host,
                                                     std::string& error) {
  std::unique_ptr<RawmidiBackend> backend(new RawmidiBackend(device, host));
  if (!backend->open_device(error)) return nullptr;
  return backend;
}

RawmidiBackend::~RawmidiBackend() {
  stop();
  close_device(false);
}

bool RawmidiBackend::open_device(std::string& error) {
  const int result = snd_rawmidi_open(&in_, &out_, device_.c_str(), SND_RAWMIDI_NONBLOCK);
  if (result < 0) {
    in_ = nullptr;
    out_ = nullptr;
    error = "raw MIDI: cannot open " + device_ + ": " + snd_strerror(result);
    return false;
  }
  plugged_.store(true, std::memory_order_release);
  return true;
}

// What the device had not sent yet is dropped, so that closing does not wait for a host that no
// longer reads.
void RawmidiBackend::close_device(bool gone) {
  if (out_ != nullptr) {
    if (!gone) snd_rawmidi_drop(out_);
    snd_rawmidi_close(out_);
  }
  if (in_ != nullptr) snd_rawmidi_close(in_);
  in_ = nullptr;
  out_ = nullptr;
  plugged_.store(false, std::memory_order_release);
  pending_.clear();
  unwritten_.clear();
  written_ = 0;
  assembler_ = SysexAssembler{};
}

void RawmidiBackend::start() {
  thread_ = std::thread([this] { run(); });
}

void RawmidiBackend::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  thread_.join();
}

void RawmidiBackend::run() {
  std::vector<pollfd> fds;
  while (!stop_.load(std::memory_order_acquire)) {
    if (in_ == nullptr) {
      std::string unplugged;
      snd_lib_error_set_handler(quiet);
      const bool back = open_device(unplugged);
      snd_lib_error_set_handler(nullptr);
      if (!back) {
        std::this_thread::sleep_for(kReopenPoll);
        continue;
      }
      host_.power_cycle();
      replugs_.fetch_add(1, std::memory_order_release);
    }

    const int in_count = snd_rawmidi_poll_descriptors_count(in_);
    const int out_count = snd_rawmidi_poll_descriptors_count(out_);
    fds.assign(static_cast<std::size_t>(std::max(in_count, 0) + std::max(out_count, 0)), {});
    const auto in_fds = static_cast<unsigned>(std::max(in_count, 0));
    snd_rawmidi_poll_descriptors(in_, fds.data(), in_fds);
    snd_rawmidi_poll_descriptors(out_, fds.data() + in_fds,
                                 static_cast<unsigned>(fds.size()) - in_fds);
    // Output is watched only while bytes wait; poll reports a card that has gone either way.
    for (std::size_t i = in_fds; i < fds.size(); ++i) {
      if (unwritten_.empty()) fds[i].events = 0;
    }
    poll(fds.data(), fds.size(),
         pending_.poll_timeout_ms(ReplySchedule::Clock::now(), kPollIdleMs));

    bool gone = std::any_of(fds.begin(), fds.end(),
                            [](const pollfd& fd) { return (fd.revents & kGoneEvents) != 0; });
    if (!gone) gone = !take_input();
    if (!gone) {
      pending_.send_due(ReplySchedule::Clock::now(),
                        [this](const std::vector<std::uint8_t>& bytes) { queue(bytes); });
      gone = !write_queued();
    }
    if (host_.vanished()) {
      pending_.clear();
      unwritten_.clear();
      written_ = 0;
    }
    if (gone) close_device(true);
  }
}

bool RawmidiBackend::take_input() {
  std::array<std::uint8_t, kReadChunk> buffer{};
  for (;;) {
    const ssize_t got = snd_rawmidi_read(in_, buffer.data(), buffer.size());
    if (got == -EAGAIN || got == 0) return true;
    if (got < 0) return false;  // -ENODEV: the card has gone
    const auto arrival = ReplySchedule::Clock::now();
    assembler_.feed(buffer.data(), static_cast<std::size_t>(got),
                    [&](const std::uint8_t* data, std::size_t length) {
                      pending_.add(arrival, host_.handle(data, length));
                    });
  }
}

void RawmidiBackend::queue(const std::vector<std::uint8_t>& bytes) {
  unwritten_.insert(unwritten_.end(), bytes.begin(), bytes.end());
}

bool RawmidiBackend::write_queued() {
  const std::size_t packet = host_.packet_size();
  while (written_ < unwritten_.size()) {
    std::size_t chunk = unwritten_.size() - written_;
    if (packet > 0) chunk = std::min(chunk, packet);
    const ssize_t put = snd_rawmidi_write(out_, unwritten_.data() + written_, chunk);
    if (put == -EAGAIN) return true;  // the device takes the rest when poll says it can
    if (put < 0) return false;
    written_ += static_cast<std::size_t>(put);
  }
  unwritten_.clear();
  written_ = 0;
  return true;
}

}  // namespace klt50
