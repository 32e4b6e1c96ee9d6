// klt50-bare-client: the yardstick for the updater's speed. It sends klt50-emulator exactly the
// frames of a full update (INIT_BOOTLOADER, ERASE, each block written and read back, CHECKSUM,
// FINISH), built from a firmware file read the way the updater reads it, one at a time, each
// after the reply to the one before (FINISH waits for nothing), with as little machinery as a
// client can have:
//   --jack  a JACK client of its own with one MIDI output and one MIDI input, connected to
//           "KLT50:in" and "KLT50:out"; the process callback writes the frame in hand and collects
//           the reply, and wakes the main thread with a semaphore, which hands it the next frame:
//           the next frame goes out in the cycle after the one that brought the reply, as from
//           any client whose next message leaves its main thread;
//   --jack --in-cycle
//           the same client, but the process callback runs the whole update itself: in the cycle
//           that brings a reply it checks it and writes the next frame, so no cycle goes to the
//           hop to the main thread and back. The least time the transport allows; the main
//           thread only waits, reply by reply;
//   --alsa  a sequencer client of its own, subscribed both ways to the first port of the client
//           "KLT50" (the emulator's, or a USB MIDI device's "KLT50 MIDI 1": a kernel MIDI port
//           plays only what a subscriber sends); events go straight to that port, and replies are
//           read blocking.
// A reply counts when it carries the command's code at index 2 (acknowledgements and the
// read-back do); anything else is passed over: a JACK client that misses its deadline can have a
// port buffer read twice, and the copy of the previous reply arrives a cycle later. There is no
// discovery and no retry: a reply that does not come within 2000 ms (a message lost in the same
// way), or a read-back that differs from the block, ends the run with status 1.
//
// usage: klt50-bare-client (--jack [--in-cycle] | --alsa) [--hw-version N] FIRMWARE_FILE
// Prints "bare client: update took 3300.2 ms (196 replies)"; the emulator's own span
// (init to checksum) is what bench/update-speed compares.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire.h"
#include "update/update.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr auto kReplyTimeout = std::chrono::milliseconds(2000);
constexpr const char* kClientName = "KLT50 bare client";
constexpr const char* kDeviceClient = "KLT50";
constexpr const char* kDeviceIn = "KLT50:in";
constexpr const char* kDeviceOut = "KLT50:out";

// The update's addresses, as the updater walks them.
constexpr std::uint32_t kFirstAddress = wire::kImageFirstAddress;
constexpr std::uint32_t kAddressRangeEnd = 0x8000;
constexpr std::size_t kBlockSize = wire::kBlockSize;
constexpr std::uint8_t kErased = 0xFF;
constexpr unsigned kNibbleBits = 4;

constexpr std::size_t kMaxReply = 1024;
constexpr std::size_t kReplyCodeIndex = wire::kFrameCodeIndex;
constexpr std::uint8_t kFirstRealTime = 0xF8;

// One step of the update: a frame, and what must come back before the next one goes.
struct Step {
  Bytes frame;
  bool wants_reply = true;
  Bytes read_back;  // a READ's block, compared with the reply's nibbles; empty otherwise
};

Bytes command(std::uint8_t code, std::uint32_t parameter, const std::uint8_t* data = nullptr,
              std::uint32_t count = 0) {
  Bytes frame(wire::kFrameBufferSize);
  frame.resize(BuildCommandFrame(code, parameter, data, count, frame.data()));
  return frame;
}

// Reads up to one block into `block`, left at 0xFF past what the file holds; false on an error.
bool read_block(std::FILE* file, std::uint8_t* block) {
  std::memset(block, kErased, kBlockSize);
  std::fread(block, 1, kBlockSize, file);
  return std::ferror(file) == 0;
}

// The whole update's frames, from the firmware file as the updater reads it: the descrambler
// runs from the file's start; a hardware-2 image begins at wire::kHw2ImageOffset; blocks go until
// the file ends or the address passes kAddressRangeEnd; the erased rest of the range counts as
// 0xFF in the image checksum.
bool plan_update(const char* path, std::uint8_t hardware_version, std::vector<Step>& steps,
                 std::string& error) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = std::string("cannot open ") + path;
    return false;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  const bool hardware2 = hardware_version == wire::kHw2Version;
  const long first_byte = hardware2 ? static_cast<long>(wire::kHw2ImageOffset) : 0;
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= first_byte) {
    error = std::string(path) + " holds no firmware for this hardware";
    return false;
  }

  steps.push_back({command(CMD_INIT_BOOTLOADER, 0), true, {}});
  steps.push_back({command(CMD_ERASE, 0), true, {}});

  std::array<std::uint8_t, kBlockSize> block{};
  if (hardware2) {
    for (long skipped = 0; skipped < first_byte; skipped += static_cast<long>(kBlockSize)) {
      if (!read_block(file, block.data())) return false;
    }
    for (long step = 0; step < first_byte; ++step) DecryptByte(0);
  }
  std::uint32_t checksum = 0;
  std::uint32_t address = kFirstAddress;
  while (std::feof(file) == 0) {
    if (!read_block(file, block.data())) {
      error = std::string("cannot read ") + path;
      return false;
    }
    for (auto& byte : block) byte = DecryptByte(byte);
    checksum = runningChecksum(checksum, block.data(), static_cast<int>(kBlockSize));
    steps.push_back({command(CMD_WRITE_BLOCK, address, block.data(), kBlockSize), true, {}});
    steps.push_back({command(CMD_READ_BLOCK, address), true, Bytes(block.begin(), block.end())});
    address += kBlockSize;
    if (address > kAddressRangeEnd) break;
  }
  block.fill(kErased);
  for (; address < kAddressRangeEnd; address += kBlockSize) {
    checksum = runningChecksum(checksum, block.data(), static_cast<int>(kBlockSize));
  }
  steps.push_back({command(CMD_CHECKSUM, endRunningChecksum(checksum)), true, {}});
  steps.push_back({command(CMD_FINISH, 0), false, {}});
  return true;
}

bool reads_back(const std::uint8_t* reply, std::size_t length, const Bytes& block) {
  if (length < wire::read_back_min_length(block.size())) return false;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint8_t* pair = reply + wire::kReadBackDataIndex + 2 * i;
    if (static_cast<std::uint8_t>((pair[0] << kNibbleBits) | pair[1]) != block[i]) return false;
  }
  return true;
}

// Collects one SysEx message, F0 to F7, from bytes in any pieces; real-time bytes are skipped.
class Collector {
 public:
  // Takes one byte; true when it ended a message.
  bool feed(std::uint8_t byte) {
    if (byte >= kFirstRealTime) return false;
    if (byte == wire::kSysexStart) {
      length_ = 0;
      inside_ = true;
    }
    if (!inside_) return false;
    if (length_ < bytes_.size()) bytes_[length_++] = byte;
    if (byte != wire::kSysexEnd) return false;
    inside_ = false;
    return true;
  }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t length() const { return length_; }
  // Whether the message collected answers the command `code`.
  bool answers(std::uint8_t code) const {
    return length_ > kReplyCodeIndex && bytes_[kReplyCodeIndex] == code;
  }

 private:
  std::array<std::uint8_t, kMaxReply> bytes_{};
  std::size_t length_ = 0;
  bool inside_ = false;
};

class Link {
 public:
  virtual ~Link() = default;
  // Sends `frame`; when `wants_reply`, waits (bounded) for the next complete message that
  // answers it and returns it through `reply` and `length`, else waits only until the frame has
  // gone out. False on a time-out.
  virtual bool exchange(const Bytes& frame, bool wants_reply, const std::uint8_t*& reply,
                        std::size_t& length) = 0;
};

// ---- JACK ------------------------------------------------------------------------------------

class JackLink final : public Link {
 public:
  static std::unique_ptr<JackLink> open(std::string& error) {
    std::unique_ptr<JackLink> link(new JackLink);
    jack_status_t status{};
    link->client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (link->client_ == nullptr) {
      error = "JACK: no server answers";
      return nullptr;
    }
    link->out_ =
        jack_port_register(link->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    link->in_ = jack_port_register(link->client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (link->out_ == nullptr || link->in_ == nullptr ||
        jack_set_process_callback(link->client_, process_thunk, link.get()) != 0 ||
        jack_activate(link->client_) != 0) {
      error = "JACK: cannot set up the client";
      return nullptr;
    }
    link->active_ = true;
    if (jack_connect(link->client_, jack_port_name(link->out_), kDeviceIn) != 0 ||
        jack_connect(link->client_, kDeviceOut, jack_port_name(link->in_)) != 0) {
      error = "JACK: cannot connect to KLT50:in and KLT50:out (is klt50-emulator running?)";
      return nullptr;
    }
    // A connection is in force from the start of a cycle; two further cycles are sure to see it.
    if (!link->await_cycles(2)) {
      error = "JACK: the server runs no cycles";
      return nullptr;
    }
    return link;
  }

  ~JackLink() override {
    if (client_ != nullptr) {
      if (active_) {
        await_cycles(2);  // the last frame is read by the device before our port goes
        jack_deactivate(client_);
      }
      jack_client_close(client_);
    }
    sem_destroy(&replied_);
    sem_destroy(&sent_);
  }

  bool exchange(const Bytes& frame, bool wants_reply, const std::uint8_t*& reply,
                std::size_t& length) override {
    drain();
    pending_.store(&frame, std::memory_order_release);
    if (!wait(wants_reply ? replied_ : sent_)) return false;
    reply = collector_.data();
    length = reply_length_.load(std::memory_order_acquire);
    return true;
  }

  // Runs every step from the process callback (--in-cycle); the steps must outlive the link.
  // False when a step got no reply in time (`failed` is its index) or did not read back equal
  // (`mismatch` too).
  bool run_in_cycle(const std::vector<Step>& steps, std::size_t& failed, bool& mismatch) {
    drain();
    steps_.store(&steps, std::memory_order_release);
    for (std::size_t done = 0; done < steps.size();) {
      const bool woken = wait(replied_);
      done = steps_done_.load(std::memory_order_acquire);
      mismatch = mismatch_.load(std::memory_order_acquire);
      if (!woken || mismatch) {
        failed = done;
        return false;
      }
    }
    return true;
  }

 private:
  JackLink() {
    sem_init(&replied_, 0, 0);
    sem_init(&sent_, 0, 0);
  }

  void drain() {
    while (sem_trywait(&replied_) == 0) {
    }
    while (sem_trywait(&sent_) == 0) {
    }
  }

  static int process_thunk(jack_nframes_t frames, void* self) {
    static_cast<JackLink*>(self)->process(frames);
    return 0;
  }

  // Process thread: writes as much of the frame in hand as the buffer takes, and collects the
  // reply, from the cycle in which the frame starts to go out.
  void process(jack_nframes_t frames) {
    void* out = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(out);
    if (const std::vector<Step>* steps = steps_.load(std::memory_order_acquire)) {
      run_steps(*steps, out, jack_port_get_buffer(in_, frames));
      cycles_.fetch_add(1, std::memory_order_release);
      return;
    }
    if (const Bytes* frame = pending_.load(std::memory_order_acquire)) {
      const std::size_t piece = std::min(frame->size() - written_, jack_midi_max_event_size(out));
      if (piece > 0 && jack_midi_event_write(out, 0, frame->data() + written_, piece) == 0) {
        if (written_ == 0) {
          listening_ = true;
          code_ = (*frame)[wire::kFrameCodeIndex];
        }
        written_ += piece;
      }
      if (written_ == frame->size()) {
        written_ = 0;
        pending_.store(nullptr, std::memory_order_relaxed);
        sem_post(&sent_);
      }
    }
    if (reply_came(jack_port_get_buffer(in_, frames))) {
      reply_length_.store(collector_.length(), std::memory_order_release);
      sem_post(&replied_);
    }
    cycles_.fetch_add(1, std::memory_order_release);
  }

  // Process thread: feeds this cycle's input to the collector while a reply is awaited; true when
  // the reply to the frame that went out is complete (the collector holds it until the next frame
  // goes out, and nothing after it in this cycle is read).
  bool reply_came(void* in) {
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < count && listening_; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      for (std::size_t b = 0; b < event.size; ++b) {
        if (!collector_.feed(event.buffer[b]) || !collector_.answers(code_)) continue;
        listening_ = false;
        return true;
      }
    }
    return false;
  }

  // Process thread, --in-cycle: takes the reply to the frame that went out, if it has come, and
  // then writes the frame in hand, which is the next one at once when the reply has just come.
  void run_steps(const std::vector<Step>& steps, void* out, void* in) {
    if (step_ >= steps.size() || mismatch_.load(std::memory_order_relaxed)) return;
    if (reply_came(in)) {
      awaiting_ = false;
      const Step& step = steps[step_];
      if (!step.read_back.empty() &&
          !reads_back(collector_.data(), collector_.length(), step.read_back)) {
        mismatch_.store(true, std::memory_order_release);
        sem_post(&replied_);
        return;
      }
      step_done();
    }
    if (step_ >= steps.size() || awaiting_) return;
    const Step& step = steps[step_];
    const std::size_t piece = std::min(step.frame.size() - written_, jack_midi_max_event_size(out));
    if (piece == 0 || jack_midi_event_write(out, 0, step.frame.data() + written_, piece) != 0) {
      return;
    }
    if (written_ == 0 && step.wants_reply) {
      listening_ = true;
      code_ = step.frame[wire::kFrameCodeIndex];
    }
    written_ += piece;
    if (written_ < step.frame.size()) return;
    written_ = 0;
    if (step.wants_reply) {
      awaiting_ = true;
    } else {
      step_done();
    }
  }

  void step_done() {
    ++step_;
    steps_done_.store(step_, std::memory_order_release);
    sem_post(&replied_);
  }

  bool wait(sem_t& semaphore) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kReplyTimeout).count() +
        deadline.tv_nsec;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    for (;;) {
      if (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  bool await_cycles(std::uint64_t count) {
    const std::uint64_t target = cycles_.load(std::memory_order_acquire) + count;
    const auto deadline = SteadyClock::now() + kReplyTimeout;
    while (cycles_.load(std::memory_order_acquire) < target) {
      if (SteadyClock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  bool active_ = false;
  sem_t replied_{};
  sem_t sent_{};
  std::atomic<const Bytes*> pending_{nullptr};
  std::atomic<std::size_t> reply_length_{0};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<const std::vector<Step>*> steps_{nullptr};  // --in-cycle: the update
  std::atomic<std::size_t> steps_done_{0};
  std::atomic<bool> mismatch_{false};
  // The process thread's own.
  std::size_t written_ = 0;
  bool listening_ = false;
  std::uint8_t code_ = 0;  // of the frame being answered
  Collector collector_;
  std::size_t step_ = 0;   // --in-cycle: the step in hand
  bool awaiting_ = false;  // --in-cycle: its frame has gone out, its reply not yet come
};

// ---- ALSA ------------------------------------------------------------------------------------

class AlsaLink final : public Link {
 public:
  static std::unique_ptr<AlsaLink> open(std::string& error) {
    std::unique_ptr<AlsaLink> link(new AlsaLink);
    if (snd_seq_open(&link->seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
      link->seq_ = nullptr;
      error = "ALSA: cannot open the sequencer";
      return nullptr;
    }
    snd_seq_set_client_name(link->seq_, kClientName);
    link->port_ =
        snd_seq_create_simple_port(link->seq_, kClientName,
                                   SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (link->port_ < 0 || !link->find_device()) {
      error = "ALSA: no client \"KLT50\" with a port (is klt50-emulator running?)";
      return nullptr;
    }
    // The device sends its replies to its subscribers; a kernel MIDI port opens its device for
    // output only while someone is subscribed to write to it.
    if (snd_seq_connect_from(link->seq_, link->port_, link->device_.client, link->device_.port) <
            0 ||
        snd_seq_connect_to(link->seq_, link->port_, link->device_.client, link->device_.port) < 0) {
      error = "ALSA: cannot subscribe to the KLT50 port";
      return nullptr;
    }
    const int count = snd_seq_poll_descriptors_count(link->seq_, POLLIN);
    link->fds_.resize(static_cast<std::size_t>(std::max(count, 0)));
    snd_seq_poll_descriptors(link->seq_, link->fds_.data(),
                             static_cast<unsigned>(link->fds_.size()), POLLIN);
    return link;
  }

  ~AlsaLink() override {
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  bool exchange(const Bytes& frame, bool wants_reply, const std::uint8_t*& reply,
                std::size_t& length) override {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_dest(&event, static_cast<unsigned char>(device_.client),
                        static_cast<unsigned char>(device_.port));
    snd_seq_ev_set_direct(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(frame.size()),
                         const_cast<std::uint8_t*>(frame.data()));
    if (snd_seq_event_output_direct(seq_, &event) < 0) return false;
    if (!wants_reply) return true;

    const auto deadline = SteadyClock::now() + kReplyTimeout;
    for (;;) {
      // alsa-lib may hold events it has read already; the descriptor tells only of the rest.
      if (snd_seq_event_input_pending(seq_, 0) == 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0 || poll(fds_.data(), fds_.size(), static_cast<int>(left)) <= 0) {
          return false;
        }
      }
      snd_seq_event_t* input = nullptr;
      if (snd_seq_event_input(seq_, &input) < 0 || input == nullptr) continue;
      if (input->type != SND_SEQ_EVENT_SYSEX) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(input->data.ext.ptr);
      for (unsigned i = 0; i < input->data.ext.len; ++i) {
        if (!collector_.feed(bytes[i]) || !collector_.answers(frame[wire::kFrameCodeIndex])) {
          continue;
        }
        reply = collector_.data();
        length = collector_.length();
        return true;
      }
    }
  }

 private:
  AlsaLink() = default;

  bool find_device() {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      if (std::strcmp(snd_seq_client_info_get_name(client), kDeviceClient) != 0) continue;
      snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
      snd_seq_port_info_set_port(port, -1);
      if (snd_seq_query_next_port(seq_, port) < 0) continue;
      device_ = *snd_seq_port_info_get_addr(port);
      return true;
    }
    return false;
  }

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  snd_seq_addr_t device_{};
  std::vector<pollfd> fds_;
  Collector collector_;
};

int usage() {
  std::fprintf(stderr,
               "usage: klt50-bare-client (--jack [--in-cycle] | --alsa) [--hw-version N] "
               "FIRMWARE_FILE\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  enum class Service { kNone, kJack, kAlsa } service = Service::kNone;
  std::uint8_t hardware_version = 1;
  bool in_cycle = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--jack") {
      service = Service::kJack;
    } else if (arg == "--in-cycle") {
      in_cycle = true;
    } else if (arg == "--alsa") {
      service = Service::kAlsa;
    } else if (arg == "--hw-version" && i + 1 < argc) {
      hardware_version = static_cast<std::uint8_t>(std::atoi(argv[++i]));
    } else if (path == nullptr && !arg.starts_with("-")) {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (service == Service::kNone || path == nullptr) return usage();
  if (in_cycle && service != Service::kJack) return usage();

  std::string error;
  std::vector<Step> steps;
  if (!plan_update(path, hardware_version, steps, error)) {
    std::fprintf(stderr, "klt50-bare-client: %s\n", error.c_str());
    return kExitFailure;
  }
  std::unique_ptr<Link> link;
  JackLink* jack = nullptr;
  if (service == Service::kJack) {
    std::unique_ptr<JackLink> opened = JackLink::open(error);
    jack = opened.get();
    link = std::move(opened);
  } else {
    link = AlsaLink::open(error);
  }
  if (!link) {
    std::fprintf(stderr, "klt50-bare-client: %s\n", error.c_str());
    return kExitFailure;
  }

  const auto start = SteadyClock::now();
  int replies = 0;
  if (in_cycle) {
    std::size_t failed = 0;
    bool mismatch = false;
    if (!jack->run_in_cycle(steps, failed, mismatch)) {
      if (mismatch) {
        std::fprintf(stderr, "klt50-bare-client: the block of frame %zu did not read back equal\n",
                     failed);
      } else {
        std::fprintf(stderr, "klt50-bare-client: no reply to frame %zu within %lld ms\n", failed,
                     static_cast<long long>(kReplyTimeout.count()));
      }
      return kExitFailure;
    }
    replies = static_cast<int>(
        std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.wants_reply; }));
  }
  for (std::size_t i = 0; i < steps.size() && !in_cycle; ++i) {
    const Step& step = steps[i];
    const std::uint8_t* reply = nullptr;
    std::size_t length = 0;
    if (!link->exchange(step.frame, step.wants_reply, reply, length)) {
      std::fprintf(stderr, "klt50-bare-client: no %s to frame %zu (command %u) within %lld ms\n",
                   step.wants_reply ? "reply" : "send", i, unsigned{step.frame[2]},
                   static_cast<long long>(kReplyTimeout.count()));
      return kExitFailure;
    }
    if (!step.wants_reply) continue;
    ++replies;
    if (!step.read_back.empty() && !reads_back(reply, length, step.read_back)) {
      std::fprintf(stderr, "klt50-bare-client: the block of frame %zu did not read back equal\n",
                   i);
      return kExitFailure;
    }
  }
  const std::chrono::duration<double, std::milli> took = SteadyClock::now() - start;
  std::printf("bare client: update took %.1f ms (%d replies)\n", took.count(), replies);
  return kExitOk;
}
