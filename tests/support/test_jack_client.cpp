/*
 * Opens a JACK client of an exact name on a named server, registers its MIDI ports and activates
 * it while holding the setup lock. After that, the process callback and the test thread share the
 * object. In each cycle the callback clears every output and writes a pending send() on the first
 * output. It copies every event from the first input into the raw log, assembles SysEx messages
 * with collect(), and writes the reply once per message completed in that cycle. Messages and raw
 * bytes are published by release stores of a count, and the accessors read only up to that count
 * after an acquire load.
 */
#include "tests/support/test_jack_client.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/jack_setup_lock.h"

namespace testsupport {
namespace {

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer these annotations make it ignore the reads between begin and end; in other
// builds both functions do nothing.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
void ignore_reads_begin() {
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
}
void ignore_reads_end() {
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
}
#else
void ignore_reads_begin() {}
void ignore_reads_end() {}
#endif

constexpr auto kSendTimeout = std::chrono::seconds(2);
constexpr auto kSendPoll = std::chrono::milliseconds(1);

}  // namespace

TestJackClient::TestJackClient(const std::string& server, const std::string& name, Options options)
    : reply_(std::move(options.reply)) {
  // assembling_ never grows past kMaxMessageBytes, and each stored message is assigned from it, so
  // these reservations keep the callback's push_back and assign within capacity; event_copy_ and
  // raw_ are written by memcpy and copy_n, so they are sized rather than reserved.
  assembling_.reserve(kMaxMessageBytes);
  event_copy_.resize(kMaxMessageBytes);
  for (auto& message : messages_) message.reserve(kMaxMessageBytes);
  outgoing_.reserve(kMaxMessageBytes);
  raw_.resize(kMaxRawBytes);

  // Held until the client is active: see jack_setup_lock.h.
  const JackSetupLock lock;
  jack_status_t status{};
  // JackUseExactName makes the open fail instead of renaming the client when the name is taken,
  // and JackNoStartServer never starts a server.
  client_ = jack_client_open(
      name.c_str(),
      static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
      server.c_str());
  if (client_ == nullptr) return;
  const auto register_ports = [&](const std::vector<std::string>& names, unsigned long flags,
                                  std::vector<jack_port_t*>& ports) {
    for (const auto& port_name : names) {
      jack_port_t* port =
          jack_port_register(client_, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
      if (port == nullptr) return false;
      ports.push_back(port);
    }
    return true;
  };
  // The process callback must be set before jack_activate; on any failure close() leaves client_
  // null, so ok() reports false.
  if (!register_ports(options.inputs, JackPortIsInput, inputs_) ||
      !register_ports(options.outputs, JackPortIsOutput, outputs_) ||
      jack_set_process_callback(client_, &TestJackClient::process_thunk, this) != 0 ||
      jack_activate(client_) != 0) {
    close();
  }
}

TestJackClient::~TestJackClient() {
  close();
}

std::string TestJackClient::name() const {
  return client_ != nullptr ? jack_get_client_name(client_) : std::string();
}

// Nulling client_ makes the destructor's later call do nothing and makes connect, port_exists and
// connected return false.
void TestJackClient::close() {
  if (client_ == nullptr) return;
  jack_client_close(client_);
  client_ = nullptr;
}

// The acquire load pairs with the release store in collect(), so the first `done` entries are
// complete; the callback only writes entries at or beyond that count.
std::vector<std::vector<std::uint8_t>> TestJackClient::messages() const {
  const std::size_t done = messages_done_.load(std::memory_order_acquire);
  return {messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(done)};
}

std::vector<int> TestJackClient::events_per_message() const {
  const std::size_t done = messages_done_.load(std::memory_order_acquire);
  return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(done)};
}

std::vector<std::uint64_t> TestJackClient::arrival_cycles() const {
  const std::size_t done = messages_done_.load(std::memory_order_acquire);
  return {arrival_cycles_.begin(), arrival_cycles_.begin() + static_cast<std::ptrdiff_t>(done)};
}

std::vector<std::uint8_t> TestJackClient::raw() const {
  const std::size_t length = raw_length_.load(std::memory_order_acquire);
  return {raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(length)};
}

bool TestJackClient::connect(const std::string& source, const std::string& destination) {
  return client_ != nullptr && jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

bool TestJackClient::port_exists(const std::string& full_name) const {
  return client_ != nullptr && jack_port_by_name(client_, full_name.c_str()) != nullptr;
}

bool TestJackClient::connected(const std::string& port, const std::string& other) const {
  if (client_ == nullptr) return false;
  const jack_port_t* own = jack_port_by_name(client_, port.c_str());
  return own != nullptr && jack_port_connected_to(own, other.c_str()) == 1;
}

// Only one send may be pending. After a time-out the flag stays set, so the callback may still
// write the bytes later, and every further send() is refused until it does.
bool TestJackClient::send(const std::vector<std::uint8_t>& bytes) {
  if (client_ == nullptr || outputs_.empty() || outgoing_ready_.load()) return false;
  // outgoing_ is filled before the release store, and the callback reads it only after it sees the
  // flag set.
  outgoing_.assign(bytes.begin(), bytes.end());
  outgoing_ready_.store(true, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
  while (outgoing_ready_.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kSendPoll);
  }
  return true;
}

int TestJackClient::process_thunk(jack_nframes_t frames, void* self) {
  static_cast<TestJackClient*>(self)->process(frames);
  return 0;
}

void TestJackClient::process(jack_nframes_t frames) {
  // Counting first numbers the first cycle 1, so a sent_cycle of 0 means nothing has been written
  // yet.
  cycles_.fetch_add(1);
  void* out = nullptr;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    void* buffer = jack_port_get_buffer(outputs_[i], frames);
    jack_midi_clear_buffer(buffer);
    if (i == 0) out = buffer;
  }
  if (out != nullptr) {
    max_event_size_.store(jack_midi_max_event_size(out));
    if (outgoing_ready_.load(std::memory_order_acquire)) {
      // sent_cycle_ is stored before the flag is cleared, so a send() that returns true then reads
      // this cycle's number.
      jack_midi_event_write(out, 0, outgoing_.data(), outgoing_.size());
      sent_cycle_.store(cycles_.load(), std::memory_order_release);
      outgoing_ready_.store(false, std::memory_order_release);
    }
  }
  if (inputs_.empty()) return;
  void* in = jack_port_get_buffer(inputs_[0], frames);
  const std::uint32_t count = jack_midi_get_event_count(in);
  // The difference in completed_ counts the messages finished in this cycle, kept or not. Two
  // whole SysEx messages on the input in one cycle give two replies, both at frame 0.
  const std::size_t before = completed_;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) != 0) continue;
    // One copy out of JACK's buffer, then the bytes are looked at here. ThreadSanitizer cannot
    // see JACK's hand-over of the buffer, so it is told to leave the copy's reads alone.
    const std::size_t size = std::min(event.size, event_copy_.size());
    ignore_reads_begin();
    std::memcpy(event_copy_.data(), event.buffer, size);
    ignore_reads_end();
    if (event.size > largest_event_.load(std::memory_order_relaxed))
      largest_event_.store(event.size);
    const std::size_t raw_length = raw_length_.load(std::memory_order_relaxed);
    // raw_ keeps only its first kMaxRawBytes. With 65530 bytes stored and a 10-byte event, 6 bytes
    // are copied and the rest are dropped.
    const std::size_t raw_size = std::min(size, raw_.size() - raw_length);
    std::copy_n(event_copy_.begin(), raw_size,
                raw_.begin() + static_cast<std::ptrdiff_t>(raw_length));
    raw_length_.store(raw_length + raw_size, std::memory_order_release);
    collect(event_copy_.data(), size);
  }
  const std::size_t completed = completed_ - before;
  if (out != nullptr && !reply_.empty()) {
    for (std::size_t i = 0; i < completed; ++i) {
      // A reply is counted only when the write succeeds.
      if (jack_midi_event_write(out, 0, reply_.data(), reply_.size()) == 0) replies_.fetch_add(1);
    }
  }
}

// Joins SysEx pieces: an F0 starts a message, an F7 ends it; real-time bytes in between are
// left out; every event that adds to a message is counted for it.
void TestJackClient::collect(const std::uint8_t* data, std::size_t size) {
  // `counted` adds this event to a message once. A message spread over three events gets 3; an F0
  // inside an event resets it, so the new message also counts this event.
  bool counted = false;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte >= 0xF8) continue;
    // An unfinished message is dropped when a new F0 arrives.
    if (byte == 0xF0) {
      assembling_.clear();
      assembling_events_ = 0;
      collecting_ = true;
      counted = false;
    }
    if (!collecting_) continue;
    if (!counted) {
      ++assembling_events_;
      counted = true;
    }
    if (assembling_.size() < kMaxMessageBytes) assembling_.push_back(byte);
    if (byte == 0xF7) {
      collecting_ = false;
      ++completed_;
      const std::size_t index = messages_done_.load(std::memory_order_relaxed);
      // Past kMaxMessages, messages are still counted in completed_ and answered, but not stored.
      if (index < kMaxMessages) {
        messages_[index].assign(assembling_.begin(), assembling_.end());
        events_[index] = assembling_events_;
        arrival_cycles_[index] = cycles_.load();
        messages_done_.store(index + 1, std::memory_order_release);
      }
    }
  }
}

}  // namespace testsupport
