#include "tools/emulator/alsa_backend.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace klt50 {

namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";
constexpr const char* kClientName = "KLT50";
constexpr const char* kPortName = "KLT50";
// Longest time the thread sleeps in poll, so that it sees stop() and a vanished device. Reading
// after every poll also clears an overflow mark of our input before the next message comes.
constexpr int kPollIdleMs = 20;

}  // namespace

bool AlsaBackend::available() {
  return access(kSequencerDevice, F_OK) == 0;
}

std::unique_ptr<AlsaBackend> AlsaBackend::open(DeviceHost& host, std::string& error) {
  std::unique_ptr<AlsaBackend> backend(new AlsaBackend(host));
  if (snd_seq_open(&backend->seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    backend->seq_ = nullptr;
    error = "ALSA: cannot open the sequencer";
    return nullptr;
  }
  snd_seq_set_client_name(backend->seq_, kClientName);
  backend->port_ = snd_seq_create_simple_port(
      backend->seq_, kPortName,
      SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
          SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (backend->port_ < 0) {
    error = "ALSA: cannot create the port";
    return nullptr;  // the destructor closes the sequencer
  }
  return backend;
}

AlsaBackend::~AlsaBackend() {
  stop();
  if (seq_ != nullptr) snd_seq_close(seq_);
}

void AlsaBackend::start() {
  thread_ = std::thread([this] { run(); });
}

void AlsaBackend::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  thread_.join();
}

void AlsaBackend::run() {
  const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)));
  snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);

  while (!stop_.load(std::memory_order_acquire)) {
    poll(fds.data(), fds.size(),
         pending_.poll_timeout_ms(std::chrono::steady_clock::now(), kPollIdleMs));
    take_input();
    pending_.send_due(std::chrono::steady_clock::now(),
                      [this](const std::vector<std::uint8_t>& bytes) {
                        if (port_ >= 0) send(bytes);
                      });
    if (host_.vanished() && port_ >= 0) {
      snd_seq_delete_simple_port(seq_, port_);
      port_ = -1;
      pending_.clear();
    }
  }
}

void AlsaBackend::take_input() {
  snd_seq_event_t* event = nullptr;
  for (;;) {
    const int result = snd_seq_event_input(seq_, &event);
    if (result == -ENOSPC) continue;  // input overrun: events were lost, go on with the rest
    if (result < 0 || event == nullptr) return;
    if (event->type != SND_SEQ_EVENT_SYSEX || port_ < 0) continue;
    const auto arrival = std::chrono::steady_clock::now();
    assembler_.feed(static_cast<const std::uint8_t*>(event->data.ext.ptr), event->data.ext.len,
                    [&](const std::uint8_t* data, std::size_t length) {
                      pending_.add(arrival, host_.handle(data, length));
                    });
  }
}

// Each piece goes straight to the port's subscribers, past alsa-lib's output buffer. The kernel
// hands it to every subscriber that can take it and answers with the first refusal (a listener
// whose input is full, one that is going away). A refused piece is not tried again: that would
// hand it once more to every other subscriber, and a listener that never reads would hold up
// every reply for good. The reply counts as dropped.
void AlsaBackend::send(const std::vector<std::uint8_t>& bytes) {
  // A real-time byte on its own goes out as the sequencer's own event for it, as a MIDI port
  // delivers one that arrived between the pieces of a SysEx message.
  if (bytes.size() == 1 && (bytes[0] == kTimingClock || bytes[0] == kActiveSensing)) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    event.type = bytes[0] == kTimingClock ? SND_SEQ_EVENT_CLOCK : SND_SEQ_EVENT_SENSING;
    snd_seq_ev_set_fixed(&event);
    if (snd_seq_event_output_direct(seq_, &event) < 0) host_.note_dropped();
    return;
  }
  const std::size_t packet = host_.packet_size() > 0 ? host_.packet_size() : bytes.size();
  bool refused = false;
  for (std::size_t offset = 0; offset < bytes.size(); offset += packet) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(std::min(packet, bytes.size() - offset)),
                         const_cast<std::uint8_t*>(bytes.data() + offset));
    if (snd_seq_event_output_direct(seq_, &event) < 0) refused = true;
  }
  if (refused) host_.note_dropped();
}

}  // namespace klt50
