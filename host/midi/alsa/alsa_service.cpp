// The MIDI service on the ALSA sequencer: one sequencer client per service, named by create_client,
// simple ports on it, and the other clients' routable ports as endpoints.
//
// Sending. Our output port is subscribed to the destination it sends to (connect_destination): a
// port of the kernel's MIDI driver (every USB, PCI or serial interface) refuses events from a
// sender that has not subscribed to it, while user-space ports take them either way. Each event is
// still addressed to the destination itself. An event the sequencer refuses fails the send.
//
// Endpoints coming and going. A port of ours that no one may route to is subscribed to the
// system's announcements; the reader passes client and port starts and exits on (EndpointNotices),
// and the main thread marks what exited as gone at its next look.
//
// Threads. The main thread creates ports, subscribes them and sends; sends are synchronous (the
// event is drained to the sequencer before the request is marked complete). A reader thread polls
// the sequencer and hands incoming events to the input ports' read procedures. Only the reader
// touches alsa-lib's input side and only the main thread its output side. Input ports are shared
// through atomic slots: the main thread withdraws a slot (port -1) and then waits until the reader
// is not dispatching (host/midi/callback_gate.h).

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/midi/alsa/alsa_mapping.h"
#include "host/midi/alsa/alsa_service.h"
#include "host/midi/callback_gate.h"
#include "host/midi/handle_tables.h"

namespace host {
namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";
constexpr std::size_t kMaxInputPorts = 16;
// Bound on handing one event to the sequencer while its pools are full, and the poll step.
constexpr auto kOutputTimeout = std::chrono::milliseconds(1000);
constexpr int kOutputPollMs = 10;
constexpr unsigned kPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// The port that hears the system's announcements: writable by the system client only.
constexpr const char* kAnnouncePortName = "announcements";
constexpr unsigned kAnnouncePortCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;
// Bound on one sequencer refusal's text: "the ALSA sequencer refused the message: <strerror>".
constexpr std::size_t kRefusalTextSize = 96;

struct InputSlot {
  std::atomic<int> port{-1};
  std::atomic<MIDIReadProc> read_proc{nullptr};
  std::atomic<void*> ref_con{nullptr};
};

class AlsaService final : public TableListing<AlsaService> {
 public:
  AlsaService(snd_seq_t* seq, snd_midi_event_t* decoder, int wake_read, int wake_write,
              int announce_port)
      : seq_(seq),
        decoder_(decoder),
        wake_read_(wake_read),
        wake_write_(wake_write),
        own_client_(snd_seq_client_id(seq)),
        announce_port_(announce_port) {
    reader_ = std::thread(&AlsaService::read_loop, this);
  }

  ~AlsaService() override {
    stop_.store(true);
    const char wake = 1;
    [[maybe_unused]] const auto written = write(wake_write_, &wake, 1);
    reader_.join();
    snd_seq_close(seq_);
    snd_midi_event_free(decoder_);
    close(wake_read_);
    close(wake_write_);
  }

  AlsaService(const AlsaService&) = delete;
  AlsaService& operator=(const AlsaService&) = delete;

  // One client per service: the sequencer client opened with the service, named `name`.
  MidiHandle create_client(const char* name) override {
    if (tables_.has_client()) return 0;
    snd_seq_set_client_name(seq_, name);
    return tables_.add_client();
  }

  void dispose_client(MidiHandle client) override {
    if (tables_.end_client(client, [this](MidiHandle port) { dispose_port(port); })) {
      notices_.set_proc(nullptr, nullptr);
    }
  }

  MidiHandle create_output_port(MidiHandle client, const char* name) override {
    if (!tables_.is_client(client)) return 0;
    const int id = snd_seq_create_simple_port(
        seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, kPortType);
    if (id < 0) return 0;
    return tables_.add_port(Port{false, 0, id});
  }

  MidiHandle create_input_port(MidiHandle client, const char* name, MIDIReadProc read_proc,
                               void* ref_con) override {
    if (!tables_.is_client(client)) return 0;
    const std::size_t slot = tables_.free_slot<kMaxInputPorts>(true);
    if (slot == kMaxInputPorts) return 0;
    const int id = snd_seq_create_simple_port(
        seq_, name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, kPortType);
    if (id < 0) return 0;
    inputs_[slot].read_proc.store(read_proc, std::memory_order_relaxed);
    inputs_[slot].ref_con.store(ref_con, std::memory_order_relaxed);
    inputs_[slot].port.store(id);
    return tables_.add_port(Port{true, slot, id});
  }

  void dispose_port(MidiHandle handle) override {
    const std::optional<Port> port = tables_.take_port(handle);
    if (!port) return;
    subscribed_.erase(handle);
    if (port->input) {
      inputs_[port->slot].port.store(-1);
      gate_.wait_until_idle(clock_);
    }
    snd_seq_delete_simple_port(seq_, port->id);  // also ends its subscriptions
  }

  bool endpoint_gone(MidiHandle endpoint) override {
    take_notices();
    return tables_.is_gone(endpoint);
  }

  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override {
    notices_.set_proc(proc, ref_con);
  }

  std::vector<std::string> services() override { return {"the ALSA sequencer"}; }

  bool connect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr) return false;
    return snd_seq_connect_from(seq_, port->id, endpoint->client, endpoint->port) == 0;
  }

  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr) return;
    snd_seq_disconnect_from(seq_, port->id, endpoint->client, endpoint->port);
  }

  // A write subscription from our output port to the destination, replacing the port's earlier
  // one: the destination then takes our events (a kernel port refuses them without it).
  bool connect_destination(MidiHandle output_port, MidiHandle destination) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(destination);
    if (port == nullptr || endpoint == nullptr) return false;
    const Address target{endpoint->client, endpoint->port};
    const auto held = subscribed_.find(output_port);
    if (held != subscribed_.end()) {
      if (held->second == target) return true;
      snd_seq_disconnect_to(seq_, port->id, held->second.first, held->second.second);
      subscribed_.erase(held);
    }
    if (snd_seq_connect_to(seq_, port->id, target.first, target.second) != 0) return false;
    subscribed_.emplace(output_port, target);
    return true;
  }

  void disconnect_destination(MidiHandle output_port, MidiHandle destination) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(destination);
    const auto held = subscribed_.find(output_port);
    if (port == nullptr || endpoint == nullptr || held == subscribed_.end() ||
        held->second != Address{endpoint->client, endpoint->port}) {
      return;
    }
    // Fails harmlessly when the destination has gone: its subscriptions went with it.
    snd_seq_disconnect_to(seq_, port->id, endpoint->client, endpoint->port);
    subscribed_.erase(held);
  }

  // Sends the message straight to the destination port and returns once it has been drained to
  // the sequencer. A message the sequencer refuses (a kernel port without our subscription, a
  // destination that has gone, a sequencer that stays full) fails the send, which is completed
  // all the same, so no one waits for it.
  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(request->destination);
    if (port == nullptr || endpoint == nullptr) return false;
    take_notices();
    if (tables_.is_gone(request->destination)) {
      complete_failed(request, SendResult::kDisconnected, "the destination has gone");
      return true;
    }
    for (std::size_t offset = 0; offset < request->bytesToSend;) {
      const std::size_t length =
          std::min<std::size_t>(request->bytesToSend - offset, alsa::kMaxSysexEventBytes);
      snd_seq_event_t event = alsa::sysex_event(port->id, endpoint->client, endpoint->port,
                                                request->data + offset, length);
      const int result = output(event);
      if (result != 0) {
        snd_seq_drop_output(seq_);
        refuse(request, result);
        return true;
      }
      offset += length;
    }
    complete_request(request);
    return true;
  }

  // Sends complete before send_sysex returns: there is never one to withdraw.
  void cancel_send(MIDISysexSendRequest*) override {}

 private:
  struct Port {
    bool input;
    std::size_t slot;  // input ports only
    int id;
  };
  struct Endpoint {
    int client;
    int port;
    std::string name;
  };
  using Address = std::pair<int, int>;  // client, port; a port of -1 stands for the whole client

  // ---- Reader thread ----

  void read_loop() {
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(1 + static_cast<std::size_t>(std::max(count, 0)));
    fds[0] = pollfd{wake_read_, POLLIN, 0};
    snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(fds.size() - 1), POLLIN);
    alsa::ReadRounds rounds;
    bool back_off = false;
    while (!stop_.load()) {
      for (auto& fd : fds) fd.revents = 0;
      // Backing off: wait for the stop signal alone, for a while, then read again.
      const nfds_t watched = back_off ? 1 : fds.size();
      const int ready =
          poll(fds.data(), watched, back_off ? alsa::ReadRounds::kBackOffMs : alsa::kIdleReadMs);
      if (stop_.load()) break;
      if (ready < 0 && errno != EINTR) {
        back_off = true;  // never spin on a failing poll
        continue;
      }
      const bool readable =
          std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& fd) { return fd.revents != 0; });
      if (!back_off && !readable) {
        // Idle: collect an overflow report that no event announced (see kIdleReadMs). A round
        // that poll did not call for says nothing about a stuck input.
        read_events();
        continue;
      }
      back_off = false;
      switch (rounds.after_round(read_events())) {
        case alsa::ReadRounds::Next::kPoll:
          break;
        case alsa::ReadRounds::Next::kBackOff:
          back_off = true;
          break;
        case alsa::ReadRounds::Next::kDropInput:
          snd_seq_drop_input(seq_);
          back_off = true;
          break;
      }
    }
  }

  // Reads until the sequencer has nothing more; returns how many events (or overrun reports)
  // were read.
  int read_events() {
    int events = 0;
    while (!stop_.load()) {
      snd_seq_event_t* event = nullptr;
      const int result = snd_seq_event_input(seq_, &event);
      if (result == -ENOSPC) {
        // The kernel's input queue overflowed and was emptied; what follows is read as usual.
        ++events;
        continue;
      }
      if (result < 0 || event == nullptr) break;
      ++events;
      dispatch(*event);
    }
    return events;
  }

  void dispatch(const snd_seq_event_t& event) {
    if (event.dest.port == announce_port_) {
      announce(event);
      return;
    }
    const CallbackGate::Pass pass(gate_);
    for (auto& slot : inputs_) {
      if (slot.port.load() != event.dest.port) continue;
      const MIDIReadProc read_proc = slot.read_proc.load(std::memory_order_relaxed);
      void* ref_con = slot.ref_con.load(std::memory_order_relaxed);
      const alsa::EventBytes bytes = alsa::event_bytes(event, decoder_, scratch_);
      if (read_proc == nullptr) break;
      // Each packet in a list of its own.
      split_into_packets(bytes.data, bytes.length, 0, [&](const MIDIPacket& packet) {
        const MIDIPacketList list{1, &packet};
        read_proc(&list, ref_con, nullptr);
      });
      break;
    }
  }

  // What the system client announces about other clients' ports.
  void announce(const snd_seq_event_t& event) {
    if (event.source.client != SND_SEQ_CLIENT_SYSTEM) return;
    const snd_seq_addr_t& addr = event.data.addr;
    if (addr.client == own_client_) return;
    switch (event.type) {
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_PORT_START:
        notices_.added();
        break;
      case SND_SEQ_EVENT_CLIENT_EXIT:
        notices_.removed(Address{addr.client, -1});
        break;
      case SND_SEQ_EVENT_PORT_EXIT:
        notices_.removed(Address{addr.client, addr.port});
        break;
      default:
        break;
    }
  }

  // ---- Main thread ----

  // Marks gone what the reader was told has exited.
  void take_notices() {
    for (const Address& gone : notices_.take_removed()) {
      tables_.mark_gone_if([&gone](const std::tuple<int, int, std::string>& key) {
        return std::get<0>(key) == gone.first &&
               (gone.second < 0 || std::get<1>(key) == gone.second);
      });
    }
  }

  // Completes the request that did not go out, saying why as the sequencer told it.
  static void refuse(MIDISysexSendRequest* request, int error) {
    // A port or client that no longer exists: the device has gone.
    if (error == -ENOENT || error == -ENXIO) {
      complete_failed(request, SendResult::kDisconnected,
                      "the destination has gone (the ALSA sequencer knows no such port)");
      return;
    }
    char why[kRefusalTextSize];
    if (error == kOutputTimedOut) {
      std::snprintf(why, sizeof why, "the ALSA sequencer stayed full for %lld ms",
                    static_cast<long long>(kOutputTimeout.count()));
    } else {
      std::snprintf(why, sizeof why, "the ALSA sequencer refused the message: %s",
                    snd_strerror(error));
    }
    complete_failed(request, SendResult::kRefused, why);
  }

  // Puts one event out and drains it to the sequencer, waiting (bounded) while it is full. 0 once
  // it is out; the sequencer's negative error, or kOutputTimedOut, when not.
  static constexpr int kOutputTimedOut = 1;
  int output(snd_seq_event_t& event) {
    const auto deadline = std::chrono::steady_clock::now() + kOutputTimeout;
    int result = snd_seq_event_output(seq_, &event);
    while (result == -EAGAIN && wait_writable(deadline)) {
      result = snd_seq_event_output(seq_, &event);
    }
    if (result == -EAGAIN) return kOutputTimedOut;
    if (result < 0) return result;
    result = snd_seq_drain_output(seq_);
    while ((result > 0 || result == -EAGAIN) && wait_writable(deadline)) {
      result = snd_seq_drain_output(seq_);
    }
    if (result > 0 || result == -EAGAIN) return kOutputTimedOut;
    return result;
  }

  bool wait_writable(std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const int count = snd_seq_poll_descriptors_count(seq_, POLLOUT);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)));
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLOUT);
    poll(fds.data(), fds.size(), kOutputPollMs);
    return true;
  }

  std::vector<alsa::PortInfo> query_ports() {
    std::vector<alsa::PortInfo> ports;
    snd_seq_client_info_t* client_info = nullptr;
    snd_seq_port_info_t* port_info = nullptr;
    if (snd_seq_client_info_malloc(&client_info) < 0) return ports;
    if (snd_seq_port_info_malloc(&port_info) < 0) {
      snd_seq_client_info_free(client_info);
      return ports;
    }
    snd_seq_client_info_set_client(client_info, -1);
    while (snd_seq_query_next_client(seq_, client_info) >= 0) {
      const int client = snd_seq_client_info_get_client(client_info);
      snd_seq_port_info_set_client(port_info, client);
      snd_seq_port_info_set_port(port_info, -1);
      while (snd_seq_query_next_port(seq_, port_info) >= 0) {
        ports.push_back(alsa::PortInfo{
            client, snd_seq_port_info_get_port(port_info),
            snd_seq_port_info_get_capability(port_info), snd_seq_port_info_get_type(port_info),
            snd_seq_client_info_get_name(client_info), snd_seq_port_info_get_name(port_info)});
      }
    }
    snd_seq_port_info_free(port_info);
    snd_seq_client_info_free(client_info);
    return ports;
  }

  // Lists the endpoints of one direction in the sequencer's order (client, then port number). A
  // port keeps its handle while it exists; a new client that gets an old client's number (under
  // another name) gets new handles.
  void refresh(EndpointList& list, alsa::Direction direction) {
    take_notices();
    tables_.start_listing(list);
    for (const alsa::PortInfo& info : query_ports()) {
      if (!alsa::is_endpoint(info, own_client_, direction)) continue;
      tables_.list_endpoint(list, std::make_tuple(info.client, info.port, info.client_name),
                            Endpoint{info.client, info.port, alsa::endpoint_name(info)});
    }
  }

  snd_seq_t* const seq_;
  snd_midi_event_t* const decoder_;  // reader thread only
  const int wake_read_;
  const int wake_write_;
  const int own_client_;
  const int announce_port_;
  std::thread reader_;

  // Shared with the reader.
  std::atomic<bool> stop_{false};
  EndpointNotices<Address> notices_;
  CallbackGate gate_;  // the reader's dispatching
  std::array<InputSlot, kMaxInputPorts> inputs_;

  // Reader thread only.
  std::uint8_t scratch_[alsa::kDecodeScratchBytes] = {};

  // Main thread only. An endpoint is known by its client's number, its port number and its
  // client's name.
  // The listing calls (TableListing): a sequencer port's address is "client:port".
  friend TableListing<AlsaService>;
  void list_destinations() { refresh(tables_.destinations(), alsa::Direction::kDestination); }
  void list_sources() { refresh(tables_.sources(), alsa::Direction::kSource); }
  static std::string address_of(const Endpoint& e) {
    return std::to_string(e.client) + ":" + std::to_string(e.port);
  }

  HandleTables<Port, std::tuple<int, int, std::string>, Endpoint> tables_;
  std::map<MidiHandle, Address> subscribed_;  // output port -> the destination it writes to
  SteadyClock clock_;                         // the time the gate's wait is bounded on
};

}  // namespace

std::unique_ptr<MidiService> open_alsa_service() {
  if (access(kSequencerDevice, F_OK) != 0) return nullptr;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
  // Room for the longest reply in one event. The kernel's pool decides how large an event may
  // reach us, alsa-lib's buffer how large one can be read: the pool grows only once the buffer
  // has, or an event could get in that is never read. If either is refused, replies up to the
  // default limit still arrive.
  if (snd_seq_set_input_buffer_size(seq, alsa::kInputBufferBytes) == 0) {
    snd_seq_set_client_pool_input(seq, alsa::kInputPoolCells);
  }

  snd_midi_event_t* decoder = nullptr;
  int wake[2] = {-1, -1};
  if (snd_midi_event_new(alsa::kDecodeScratchBytes, &decoder) < 0 ||
      pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (decoder != nullptr) snd_midi_event_free(decoder);
    snd_seq_close(seq);
    return nullptr;
  }
  snd_midi_event_no_status(decoder, 1);  // every event with its status byte
  // Without the announcements a device that goes away is still noticed, by the failed sends and
  // the missing replies; only later.
  const int announce_port = snd_seq_create_simple_port(seq, kAnnouncePortName, kAnnouncePortCaps,
                                                       SND_SEQ_PORT_TYPE_APPLICATION);
  if (announce_port >= 0) {
    snd_seq_connect_from(seq, announce_port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  }
  return std::make_unique<AlsaService>(seq, decoder, wake[0], wake[1], announce_port);
}

}  // namespace host
