/*
 * Runs the emulated device on a ByteStream from a single thread. That thread reopens a stream that
 * went away, polls, reads input into the SysEx assembler, hands complete messages to DeviceHost,
 * and schedules the replies in ReplySchedule. Replies that fall due are appended to a queue, and
 * the queue is written without blocking. close_stream resets every piece of per-connection state,
 * so a reopened stream starts fresh. The thread exits on stop(), when a stream that does not come
 * back goes away, or once ended input has been fully answered.
 */
#include "tools/emulator/stream_backend.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace klt50 {

namespace {

// Longest time the thread sleeps in poll, so that it sees stop() and a vanished device.
constexpr int kPollIdleMs = 20;
// How often a stream that went away is looked for.
constexpr auto kReopenPoll = std::chrono::milliseconds(50);
// Bytes taken from the stream per read.
constexpr std::size_t kReadChunk = 1024;

}  // namespace

std::unique_ptr<StreamBackend> StreamBackend::open(std::unique_ptr<ByteStream> stream,
                                                   DeviceHost& host, std::string& error) {
  // Built with new because the constructor is private; the first open happens here, before
  // start(), so the caller learns of a missing device at once.
  std::unique_ptr<StreamBackend> backend(new StreamBackend(std::move(stream), host));
  if (!backend->open_stream(error)) return nullptr;
  return backend;
}

StreamBackend::~StreamBackend() {
  stop();
  // The thread is joined first, so it no longer touches the stream while the stream is closed.
  if (open_) close_stream(false);
}

bool StreamBackend::open_stream(std::string& error) {
  if (!stream_->open(error)) return false;
  open_ = true;
  plugged_.store(true, std::memory_order_release);
  return true;
}

void StreamBackend::close_stream(bool gone) {
  stream_->close(gone);
  open_ = false;
  plugged_.store(false, std::memory_order_release);
  // Replies, partly written bytes and a half-collected SysEx from the old connection are
  // discarded; none of them may leak into a reopened stream.
  pending_.clear();
  unwritten_.clear();
  written_ = 0;
  assembler_ = SysexAssembler{};
}

void StreamBackend::start() {
  thread_ = std::thread([this] { run(); });
}

void StreamBackend::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  thread_.join();
}

void StreamBackend::run() {
  std::vector<pollfd> fds;
  while (!stop_.load(std::memory_order_acquire)) {
    if (!open_) {
      std::string unplugged;
      if (!open_stream(unplugged)) {
        std::this_thread::sleep_for(kReopenPoll);
        continue;
      }
      // The device is powered again only after a successful reopen, never at the first open.
      host_.power_cycle();
      replugs_.fetch_add(1, std::memory_order_release);
    }

    fds.clear();
    stream_->poll_descriptors(fds, !input_ended_, !unwritten_.empty());
    // Sleeps until the next reply is due, capped at 20 ms. For example, a reply due in 3.2 ms
    // rounds up to 4; one already overdue gives 0.
    poll(fds.data(), fds.size(),
         pending_.poll_timeout_ms(ReplySchedule::Clock::now(), kPollIdleMs));

    // Checked before reading, so a vanished card is never read. Once input has ended, only due
    // replies are still written.
    bool gone = stream_->gone(fds);
    if (!gone && !input_ended_) gone = !take_input();
    if (!gone) {
      pending_.send_due(ReplySchedule::Clock::now(),
                        [this](const std::vector<std::uint8_t>& bytes) { queue(bytes); });
      gone = !write_queued();
    }
    // A vanished device keeps reading its input but drops everything it would send.
    if (host_.vanished()) {
      pending_.clear();
      unwritten_.clear();
      written_ = 0;
    }
    if (gone) {
      close_stream(true);
      if (!stream_->comes_back()) break;
    } else if (drained()) {
      break;
    }
  }
  // ended_ stays false when stop() ended the loop, so it reports only an end the stream itself
  // caused.
  if (!stop_.load(std::memory_order_acquire)) ended_.store(true, std::memory_order_release);
}

bool StreamBackend::take_input() {
  std::array<std::uint8_t, kReadChunk> buffer{};
  for (;;) {
    std::size_t got = 0;
    const StreamStatus status = stream_->read(buffer.data(), buffer.size(), got);
    if (status == StreamStatus::kGone) return false;
    if (status == StreamStatus::kEnded) {
      input_ended_ = true;
      return true;
    }
    if (got == 0) return true;
    const auto arrival = ReplySchedule::Clock::now();
    // Every message completed by this one read shares the same arrival time, so their reply delays
    // count from that point.
    assembler_.feed(buffer.data(), got, [&](const std::uint8_t* data, std::size_t length) {
      pending_.add(arrival, host_.handle(data, length));
    });
  }
}

void StreamBackend::queue(const std::vector<std::uint8_t>& bytes) {
  unwritten_.insert(unwritten_.end(), bytes.begin(), bytes.end());
}

bool StreamBackend::write_queued() {
  const std::size_t packet = host_.packet_size();
  while (written_ < unwritten_.size()) {
    std::size_t chunk = unwritten_.size() - written_;
    // With a packet size, for example 32, a 100-byte queue goes out as 32, 32, 32 and 4 bytes, as
    // long as the stream takes each piece whole.
    if (packet > 0) chunk = std::min(chunk, packet);
    std::size_t put = 0;
    if (stream_->write(unwritten_.data() + written_, chunk, put) != StreamStatus::kOk) return false;
    if (put == 0) return true;  // the stream takes the rest when poll says it can
    written_ += put;
  }
  // The queue is emptied only once the stream has taken all of it; a partial write keeps the
  // buffer and advances `written_`.
  unwritten_.clear();
  written_ = 0;
  return true;
}

}  // namespace klt50
