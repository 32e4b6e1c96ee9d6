// The MIDI service on a JACK server: two JACK clients per service, opened by create_client and
// closed by dispose_client. The output client takes the name create_client is given ("MIDI Echo")
// and holds the output ports; the input client takes that name with " In" after it ("MIDI Echo
// In") and holds the input ports. JACK numbers a name that another client holds. The other
// clients' MIDI ports are the endpoints, never ours. Until create_client there is no JACK client:
// no endpoints, and ports and sends are refused.
//
// Why two. A device's ports are connected to ours both ways. On one client, our output and input
// would make a loop with the device (our client -> device -> our client), which JACK breaks by
// handing one of the connections over a cycle late: a reply written in one cycle would be read in
// the next, and the message after it would go out in the one after that. Split, the graph runs
// output client -> device -> input client in that order within every cycle, with no loop: the
// device reads a message in the cycle in which the output client wrote it, the input client reads
// a reply in the cycle in which the device wrote it, and the next message goes out at the start of
// the next cycle.
//
// Threads. The main thread registers ports, connects them and publishes sends. Each JACK client
// has its own process thread. The output client's clears our output buffers, writes the message in
// flight and marks its send complete in the cycle that writes its last byte; the input client's
// hands incoming events to the read procedures, which wake the main thread when a reply is whole.
// The main thread then publishes the next send, and the output client's thread takes it at the
// start of its next cycle. The three share only atomics: every port slot, the request in flight and
// its write position, the output client's cycle count. `gate_` counts the callbacks of either
// client running right now (the two process callbacks and the two shutdown callbacks); the main
// thread withdraws something (stores null) and then waits until none runs (host/midi/
// callback_gate.h), after which no callback of either client can still be using what it withdrew.
// The output client's notification thread reports ports and clients that have gone, under a mutex
// (it is no real-time thread). The main thread sets the JACK clients themselves only while no
// callback of ours can run: before it registers the callbacks of the two newly opened clients
// (libjack starts the callbacks' threads when it activates a client), and after jack_client_close
// has returned for both.
//
// Sends. A send is complete in the cycle that writes its last byte into our port: that is all that
// "sent" means on JACK, and the reply to it is the proof that the device had it. Only what takes
// the message's way away (a port that goes, an output disconnected from its destination or moved
// on to another) waits until every destination has read it (wait_for_delivery), so that the last
// message, the one that gets no reply, is not lost with it. Both waits on the graph count the
// output client's cycles: a message goes out in one of them, and every connection change, ours or
// not, comes into force at the start of a cycle of the whole graph.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/uuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/midi/callback_gate.h"
#include "host/midi/handle_tables.h"
#include "host/midi/jack/jack_naming.h"
#include "host/midi/jack/jack_service.h"

namespace host {
namespace {

// The client that open_jack_service connects for a moment, to learn whether the server answers.
constexpr const char* kProbeClientName = "klt50-probe";
// The input client's name: the output client's name with this after it.
constexpr const char* kInputClientSuffix = " In";
// Ports of each direction that the service can hold at a time.
constexpr std::size_t kMaxPortsPerDirection = 16;
// Incoming events handed to the read procedure per call.
constexpr std::size_t kPacketsPerCall = 64;
// JACK puts a connection change into force at the start of a cycle. Once the output client's
// process callback has started this many cycles after jack_connect (or jack_disconnect) returned,
// the change is in force (the first count may still belong to a cycle that began before it); a
// message published earlier could be written into a cycle that still runs on the old connections.
// The same count holds for the input client's connections: the graph changes as a whole.
constexpr std::uint64_t kCyclesUntilConnected = 2;
// Bound on that wait, for a server that stalls without shutting us down.
constexpr auto kConnectSettleTimeout = std::chrono::milliseconds(250);
constexpr auto kSettlePoll = std::chrono::milliseconds(1);
// A destination reads a message in the cycle in which the output client wrote it: the output
// client has no inputs, so no connection leads back to it, and JACK runs every destination after
// it. It is the output client's thread that starts the destinations, once our callback has
// returned, so a port withdrawn or a client closed right after that callback can take the message
// with it (the program's teardown after FINISH did, now and then, without a wait). Once the output
// client has begun the next cycle, the one that carried the message has been handed on and its
// destinations have run, on a server that keeps time; one more cycle is the margin for a
// destination that ran late. The wait comes only where the message's way goes (see the top of the
// file), never between two sends.
constexpr std::uint64_t kCyclesUntilDelivered = 2;

// libjack reports through process-wide functions. Failing to reach a server is the normal case
// on a machine without JACK, so messages are held back while a connection is attempted.
std::atomic<bool> jack_quiet{false};
void report_jack_error(const char* message) {
  if (!jack_quiet.load()) std::fprintf(stderr, "JACK: %s\n", message);
}
void ignore_jack_info(const char*) {}

// Opens a client named `name` on the server `server` (none: the default server, or the one that
// JACK_DEFAULT_SERVER names) without ever starting a server; null when none answers.
jack_client_t* open_client(const char* name, const std::optional<std::string>& server) {
  int options = JackNoStartServer;
  if (server) options |= JackServerName;
  jack_status_t status{};
  jack_quiet.store(true);
  jack_client_t* jack =
      server
          ? jack_client_open(name, static_cast<jack_options_t>(options), &status, server->c_str())
          : jack_client_open(name, static_cast<jack_options_t>(options), &status);
  jack_quiet.store(false);
  return jack;
}

struct OutputSlot {
  std::atomic<jack_port_t*> port{nullptr};
};

struct InputSlot {
  std::atomic<jack_port_t*> port{nullptr};
  std::atomic<MIDIReadProc> read_proc{nullptr};
  std::atomic<void*> ref_con{nullptr};
};

class JackService final : public TableListing<JackService> {
 public:
  explicit JackService(std::optional<std::string> server) : server_(std::move(server)) {}

  ~JackService() override { close_jack(); }

  JackService(const JackService&) = delete;
  JackService& operator=(const JackService&) = delete;

  // One client per service, made of two JACK clients on the service's server from here until
  // dispose_client: the output client named `name` and the input client named `name` + " In".
  // JACK numbers a name when another client holds it. 0 when the server does not answer or does
  // not take both clients.
  MidiHandle create_client(const char* name) override {
    if (tables_.has_client()) return 0;
    out_jack_ = open_client(name, server_);
    if (out_jack_ != nullptr) {
      in_jack_ = open_client((std::string(name) + kInputClientSuffix).c_str(), server_);
    }
    // The callbacks of earlier clients (a shutdown callback may have set `dead_`) ended with their
    // close; these ones' start with their activation.
    dead_.store(false);
    if (in_jack_ == nullptr || !start()) {
      close_jack();
      return 0;
    }
    return tables_.add_client();
  }

  // Releases the ports and closes both JACK clients: the program leaves the server's graph until
  // the next create_client, which may bring another name.
  void dispose_client(MidiHandle client) override {
    if (tables_.end_client(client, [this](MidiHandle port) { dispose_port(port); })) {
      close_jack();
      notices_.set_proc(nullptr, nullptr);
    }
  }

  MidiHandle create_output_port(MidiHandle client, const char* name) override {
    return create_port(client, name, false, nullptr, nullptr);
  }

  MidiHandle create_input_port(MidiHandle client, const char* name, MIDIReadProc read_proc,
                               void* ref_con) override {
    return create_port(client, name, true, read_proc, ref_con);
  }

  void dispose_port(MidiHandle handle) override {
    const std::optional<Port> port = tables_.take_port(handle);
    if (!port) return;
    if (!port->input) wait_for_delivery();
    if (port->input) {
      inputs_[port->slot].port.store(nullptr);
    } else {
      outputs_[port->slot].port.store(nullptr);
    }
    wait_for_callbacks();
    if (!port->input && request_slot_.load(std::memory_order_relaxed) == port->slot) {
      // A send still in flight through this port goes nowhere; it ends here.
      MIDISysexSendRequest* pending = request_.load();
      if (pending != nullptr && request_.compare_exchange_strong(pending, nullptr)) {
        complete_request(pending);
      }
    }
    if (!dead_.load()) jack_port_unregister(owner(port->input), port->jack_port);
  }

  bool endpoint_bridge(MidiHandle endpoint, EndpointBridge& bridge) override {
    const Endpoint* found = tables_.find_endpoint(endpoint);
    if (found == nullptr || !found->bridged) return false;
    bridge = EndpointBridge{found->bridged->bridge, found->bridged->address, found->bridged->name};
    return true;
  }

  // Every endpoint has gone with the server.
  bool endpoint_gone(MidiHandle endpoint) override {
    take_notices();
    return tables_.find_endpoint(endpoint) != nullptr &&
           (dead_.load() || tables_.is_gone(endpoint));
  }

  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override {
    notices_.set_proc(proc, ref_con);
  }

  std::vector<std::string> services() override {
    if (out_jack_ == nullptr || dead_.load()) return {};
    // The server libjack connects to without a name: $JACK_DEFAULT_SERVER, else "default".
    const char* from_environment = std::getenv("JACK_DEFAULT_SERVER");
    const std::string name = server_ ? *server_
                             : from_environment != nullptr && *from_environment != '\0'
                                 ? from_environment
                                 : "default";
    return {"the JACK server \"" + name + "\""};
  }

  bool connect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr || dead_.load()) return false;
    if (jack_connect(in_jack_, endpoint->full_name.c_str(), port->full_name.c_str()) != 0) {
      return false;
    }
    note_graph_change();
    return true;
  }

  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr || dead_.load()) return;
    // What the source sent before the change is in force (a cycle or two) may still arrive;
    // dispose_port is the point after which nothing does.
    if (jack_disconnect(in_jack_, endpoint->full_name.c_str(), port->full_name.c_str()) == 0) {
      note_graph_change();
    }
  }

  // Connects our output to the destination alone (a send connects it too, when it is not).
  bool connect_destination(MidiHandle output_port, MidiHandle destination) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(destination);
    if (port == nullptr || endpoint == nullptr || dead_.load()) return false;
    return route(*port, endpoint->full_name);
  }

  // Once what was last written has been read (the last message before a port closes is the one
  // nothing answers), the connection goes.
  void disconnect_destination(MidiHandle output_port, MidiHandle destination) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(destination);
    if (port == nullptr || endpoint == nullptr || dead_.load()) return;
    wait_for_delivery();
    if (jack_disconnect(out_jack_, port->full_name.c_str(), endpoint->full_name.c_str()) == 0) {
      note_graph_change();
    }
  }

  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(request->destination);
    if (port == nullptr || endpoint == nullptr) return false;
    if (request_.load() != nullptr) return false;  // one send at a time
    // Nothing can go out any more; no one must wait for it.
    if (dead_.load()) {
      complete_failed(request, SendResult::kDisconnected, "the JACK server has gone");
      return true;
    }
    take_notices();
    if (tables_.is_gone(request->destination)) {
      complete_failed(request, SendResult::kDisconnected, "the destination port has gone");
      return true;
    }
    route(*port, endpoint->full_name);
    wait_for_graph();

    request_offset_.store(0, std::memory_order_relaxed);
    request_slot_.store(port->slot, std::memory_order_relaxed);
    request_.store(request);
    // The server may have gone between the check above and the store: then the shutdown callback
    // may have missed the request, and it is ended here (whoever takes it out completes it).
    if (dead_.load()) finish(request);
    return true;
  }

  void cancel_send(MIDISysexSendRequest* request) override {
    MIDISysexSendRequest* expected = request;
    request_.compare_exchange_strong(expected, nullptr);
    wait_for_callbacks();
  }

 private:
  struct Port {
    bool input;
    std::size_t slot;
    jack_port_t* jack_port;
    std::string full_name;
  };
  struct Endpoint {
    std::string full_name;                     // "client:port", as JACK knows it
    std::string name;                          // the name we hand out
    std::optional<jack::BridgedPort> bridged;  // what a bridge's port tells (jack_naming.h)
  };

  static int output_process_thunk(jack_nframes_t frames, void* self) {
    static_cast<JackService*>(self)->process_output(frames);
    return 0;
  }
  static int input_process_thunk(jack_nframes_t frames, void* self) {
    static_cast<JackService*>(self)->process_input(frames);
    return 0;
  }
  static void shutdown_thunk(void* self) { static_cast<JackService*>(self)->shutdown(); }
  static void registration_thunk(jack_port_id_t id, int registered, void* self) {
    auto* service = static_cast<JackService*>(self);
    if (registered == 0) {
      service->port_unregistered(id);
    } else if (!service->is_ours(id)) {  // a port we register is no endpoint that came
      service->notices_.added();
    }
  }
  static void client_registration_thunk(const char* name, int registered, void* self) {
    auto* service = static_cast<JackService*>(self);
    if (registered == 0) {
      service->notices_.removed(Gone{0, name != nullptr ? name : ""});
    } else {
      service->notices_.added();
    }
  }

  // ---- The output client's process thread ----

  void process_output(jack_nframes_t frames) {
    const CallbackGate::Pass pass(gate_);
    out_cycles_.fetch_add(1);
    for (auto& slot : outputs_) {
      if (jack_port_t* port = slot.port.load()) {
        jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
      }
    }
    write_pending(frames);
  }

  // Writes as much of the request in flight as this cycle's buffer takes, as one event; a message
  // larger than that goes out in pieces over consecutive cycles.
  void write_pending(jack_nframes_t frames) {
    MIDISysexSendRequest* request = request_.load();
    if (request == nullptr) return;
    jack_port_t* port = outputs_[request_slot_.load(std::memory_order_relaxed)].port.load();
    std::uint32_t offset = request_offset_.load(std::memory_order_relaxed);
    if (port != nullptr && offset < request->bytesToSend) {
      void* buffer = jack_port_get_buffer(port, frames);
      const std::uint32_t remaining = request->bytesToSend - offset;
      const auto piece = static_cast<std::uint32_t>(
          std::min<std::size_t>(remaining, jack_midi_max_event_size(buffer)));
      if (piece == 0 || jack_midi_event_write(buffer, 0, request->data + offset, piece) != 0) {
        return;  // no room in this cycle
      }
      offset += piece;
      request_offset_.store(offset, std::memory_order_relaxed);
      last_write_cycle_.store(out_cycles_.load());
      if (offset < request->bytesToSend) return;
    }
    finish(request);
  }

  // Takes the request out and completes it, unless someone else took it out first.
  void finish(MIDISysexSendRequest* request) {
    MIDISysexSendRequest* expected = request;
    if (request_.compare_exchange_strong(expected, nullptr)) complete_request(request);
  }

  // ---- The input client's process thread ----

  void process_input(jack_nframes_t frames) {
    const CallbackGate::Pass pass(gate_);
    for (auto& slot : inputs_) deliver(slot, frames);
  }

  void deliver(InputSlot& slot, jack_nframes_t frames) {
    jack_port_t* port = slot.port.load();
    if (port == nullptr) return;
    const MIDIReadProc read_proc = slot.read_proc.load(std::memory_order_relaxed);
    void* ref_con = slot.ref_con.load(std::memory_order_relaxed);
    void* buffer = jack_port_get_buffer(port, frames);
    const jack_nframes_t cycle_start = jack_last_frame_time(in_jack_);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    std::uint32_t used = 0;
    const auto flush = [&] {
      if (used == 0) return;
      const MIDIPacketList list{used, packets_.data()};
      if (read_proc != nullptr) read_proc(&list, ref_con, nullptr);
      used = 0;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      split_into_packets(event.buffer, event.size, std::uint64_t{cycle_start} + event.time,
                         [&](const MIDIPacket& packet) {
                           packets_[used++] = packet;
                           if (used == packets_.size()) flush();
                         });
    }
    flush();
  }

  // ---- Shutdown (a libjack thread of either client) ----

  // The server has gone, or has thrown one of our clients out: nothing will be sent or received
  // any more. The send in flight ends now,
  // with nothing sent, and later sends end at once, so no wait in the program hangs on us.
  void shutdown() {
    const CallbackGate::Pass pass(gate_);
    dead_.store(true);
    if (MIDISysexSendRequest* pending = request_.exchange(nullptr)) {
      complete_failed(pending, SendResult::kDisconnected, "the JACK server has gone");
    }
    notices_.removed(Gone{});
  }

  // ---- The output client's notification thread ----

  // JACK gives a new port the number (and so the UUID) of one that went before, so a port's
  // going is noted here; the next listing then gives a port of that UUID a new handle.
  void port_unregistered(jack_port_id_t id) {
    const jack_port_t* port = jack_port_by_id(out_jack_, id);
    const jack_uuid_t uuid = port != nullptr ? jack_port_uuid(port) : jack_port_uuid_generate(id);
    notices_.removed(Gone{uuid, {}});
  }

  // ---- Main thread ----

  // Registers the callbacks on the two clients just opened and activates them. The notices of
  // ports and clients coming and going come through the output client alone.
  bool start() {
    if (jack_set_process_callback(out_jack_, &JackService::output_process_thunk, this) != 0 ||
        jack_set_process_callback(in_jack_, &JackService::input_process_thunk, this) != 0 ||
        jack_set_port_registration_callback(out_jack_, &JackService::registration_thunk, this) !=
            0 ||
        jack_set_client_registration_callback(out_jack_, &JackService::client_registration_thunk,
                                              this) != 0) {
      return false;
    }
    jack_on_shutdown(out_jack_, &JackService::shutdown_thunk, this);
    jack_on_shutdown(in_jack_, &JackService::shutdown_thunk, this);
    return jack_activate(in_jack_) == 0 && jack_activate(out_jack_) == 0;
  }

  // Leaves the server, if the service is on it. Closing deactivates a client: none of its
  // callbacks runs after it. The output client goes first, so that the input client's going is
  // no notice of ours. A send that the shutdown callback did not end ends here.
  void close_jack() {
    for (jack_client_t* jack : {out_jack_, in_jack_}) {
      if (jack != nullptr) jack_client_close(jack);
    }
    out_jack_ = nullptr;
    in_jack_ = nullptr;
    if (MIDISysexSendRequest* pending = request_.exchange(nullptr)) complete_request(pending);
  }

  // The JACK client that holds our ports of that direction.
  jack_client_t* owner(bool input) const { return input ? in_jack_ : out_jack_; }

  // Whether the port is on one of our two clients (any thread; both are set while callbacks run).
  bool is_ours(jack_port_id_t id) const {
    const jack_port_t* port = jack_port_by_id(out_jack_, id);
    return port != nullptr &&
           (jack_port_is_mine(out_jack_, port) || jack_port_is_mine(in_jack_, port));
  }

  // Once the server has gone, libjack may have cancelled the process thread in the middle of a
  // callback; the gate's bound ends the wait then.
  void wait_for_callbacks() { gate_.wait_until_idle(clock_); }

  // Waits until what was last written into an output port has been read by its destinations,
  // counting the output client's cycles (bounded; at once when the server is gone, or when
  // nothing was written for long enough).
  void wait_for_delivery() {
    const std::uint64_t target = last_write_cycle_.load() + kCyclesUntilDelivered;
    const auto deadline = std::chrono::steady_clock::now() + kConnectSettleTimeout;
    while (out_cycles_.load() < target && !dead_.load() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kSettlePoll);
    }
  }

  void note_graph_change() { graph_ready_cycle_ = out_cycles_.load() + kCyclesUntilConnected; }

  // Waits until the connection changes made so far, of either client, are in force, counting the
  // output client's cycles (bounded; at once when the server is gone). Sends wait here, so that a
  // message never goes out on the old connections and the reply to it finds the input connected;
  // connections themselves do not wait.
  void wait_for_graph() {
    const std::uint64_t target = graph_ready_cycle_;
    const auto deadline = std::chrono::steady_clock::now() + kConnectSettleTimeout;
    while (out_cycles_.load() < target && !dead_.load() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kSettlePoll);
    }
  }

  // Connects our output to the destination alone; false when it cannot be connected (a
  // destination that has vanished). The message then goes nowhere and the send still completes.
  // The destinations it leaves read what went out to them first, as when the port goes.
  bool route(const Port& port, const std::string& destination) {
    if (jack_port_connected(port.jack_port) == 1 &&
        jack_port_connected_to(port.jack_port, destination.c_str()) != 0) {
      return true;
    }
    if (jack_port_connected(port.jack_port) > 0) {
      wait_for_delivery();
      jack_port_disconnect(out_jack_, port.jack_port);
    }
    if (jack_connect(out_jack_, port.full_name.c_str(), destination.c_str()) != 0) return false;
    note_graph_change();
    return true;
  }

  MidiHandle create_port(MidiHandle client, const char* name, bool input, MIDIReadProc read_proc,
                         void* ref_con) {
    if (!tables_.is_client(client) || dead_.load()) return 0;
    const std::size_t slot = tables_.free_slot<kMaxPortsPerDirection>(input);
    if (slot == kMaxPortsPerDirection) return 0;
    jack_port_t* jack_port = register_port(name, input);
    if (jack_port == nullptr) return 0;
    if (input) {
      inputs_[slot].read_proc.store(read_proc, std::memory_order_relaxed);
      inputs_[slot].ref_con.store(ref_con, std::memory_order_relaxed);
      inputs_[slot].port.store(jack_port);
    } else {
      outputs_[slot].port.store(jack_port);
    }
    return tables_.add_port(Port{input, slot, jack_port, jack_port_name(jack_port)});
  }

  // Registers the port on the client of its direction. JACK port names are unique within a client;
  // a port still held under the same name (a port the program did not release) makes us number
  // the next one: "Vexa Input 2", ...
  jack_port_t* register_port(const char* name, bool input) {
    jack_client_t* jack = owner(input);
    const unsigned long flags = input ? JackPortIsInput : JackPortIsOutput;
    std::string port_name = name;
    for (std::size_t n = 2; n <= kMaxPortsPerDirection + 1; ++n) {
      if (jack_port_t* port =
              jack_port_register(jack, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0)) {
        return port;
      }
      if (jack_port_by_name(jack,
                            (std::string(jack_get_client_name(jack)) + ":" + port_name).c_str()) ==
          nullptr) {
        return nullptr;  // refused for another reason than the name
      }
      port_name = std::string(name) + " " + std::to_string(n);
    }
    return nullptr;
  }

  // Marks gone the ports the notification thread was told have gone, and every port of a client
  // that went.
  void take_notices() {
    for (const Gone& gone : notices_.take_removed()) {
      if (!gone.client.empty()) {
        const std::string prefix = gone.client + ":";
        tables_.mark_gone_if([&](const jack_uuid_t& uuid) {
          const Endpoint* endpoint = tables_.endpoint_under(uuid);
          return endpoint != nullptr && endpoint->full_name.starts_with(prefix);
        });
      } else if (gone.port != 0) {
        tables_.mark_gone(gone.port);
      }
    }
  }

  // Lists the other clients' MIDI ports of one direction, in JACK's order, leaving out those of
  // both our clients. A port keeps its handle for as long as it exists; handles are never reused.
  // Without a client there are none.
  void refresh(EndpointList& list, unsigned long flags) {
    tables_.start_listing(list);
    take_notices();
    if (out_jack_ == nullptr || dead_.load()) return;
    const char** names = jack_get_ports(out_jack_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) return;
    std::vector<jack::PortListing> ports;
    std::vector<jack_uuid_t> ids;
    for (std::size_t i = 0; names[i] != nullptr; ++i) {
      const jack_port_t* port = jack_port_by_name(out_jack_, names[i]);
      if (port == nullptr || jack_port_is_mine(out_jack_, port) ||
          jack_port_is_mine(in_jack_, port)) {
        continue;
      }
      ports.push_back(jack::PortListing{names[i], aliases_of(port)});
      ids.push_back(jack_port_uuid(port));
    }
    jack_free(static_cast<void*>(names));

    std::vector<jack::NamedPort> shown = jack::endpoint_names(ports);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // A different name under a known UUID: a new port whose going-away notice of the old one
      // has not reached us yet.
      const Endpoint* known = tables_.endpoint_under(ids[i]);
      if (known != nullptr && known->full_name != ports[i].full_name) tables_.mark_gone(ids[i]);
      tables_.list_endpoint(list, ids[i],
                            Endpoint{std::move(ports[i].full_name), std::move(shown[i].name),
                                     std::move(shown[i].bridged)});
    }
  }

  // The port's aliases (JACK keeps two at most; pipewire-jack puts what a bridge's port carries
  // there, see jack_naming.h).
  static std::vector<std::string> aliases_of(const jack_port_t* port) {
    const auto size = static_cast<std::size_t>(jack_port_name_size());
    std::string first(size, '\0');
    std::string second(size, '\0');
    char* buffers[2] = {first.data(), second.data()};
    const int count = jack_port_get_aliases(port, buffers);
    std::vector<std::string> aliases;
    for (int i = 0; i < count && i < 2; ++i) {
      if (buffers[i][0] != '\0') aliases.emplace_back(buffers[i]);
    }
    return aliases;
  }

  const std::optional<std::string> server_;  // none: the default server
  // The two JACK clients from create_client to dispose_client; null without them. Set by the main
  // thread while no callback runs (see the top of the file); the callbacks read them.
  jack_client_t* out_jack_ = nullptr;  // holds the output ports
  jack_client_t* in_jack_ = nullptr;   // holds the input ports

  // Shared with the callbacks.
  CallbackGate gate_;
  std::atomic<bool> dead_{false};
  std::atomic<std::uint64_t> out_cycles_{0};        // the output client's cycles begun
  std::atomic<std::uint64_t> last_write_cycle_{0};  // its cycle in which a message last went out
  std::array<OutputSlot, kMaxPortsPerDirection> outputs_;
  std::array<InputSlot, kMaxPortsPerDirection> inputs_;
  std::atomic<MIDISysexSendRequest*> request_{nullptr};
  std::atomic<std::size_t> request_slot_{0};
  std::atomic<std::uint32_t> request_offset_{0};

  // The output client's notification thread to the main thread: ports and clients that have gone
  // (port 0 and no client: the server).
  struct Gone {
    jack_uuid_t port = 0;
    std::string client;
  };
  EndpointNotices<Gone> notices_;

  // The input client's process thread only.
  std::array<MIDIPacket, kPacketsPerCall> packets_{};

  // Main thread only. An endpoint is known by its port's UUID.
  // The output client's cycle from which our connection changes hold.
  std::uint64_t graph_ready_cycle_ = 0;
  // The listing calls (TableListing): a port's address is its full name.
  friend TableListing<JackService>;
  void list_destinations() { refresh(tables_.destinations(), JackPortIsInput); }
  void list_sources() { refresh(tables_.sources(), JackPortIsOutput); }
  static std::string address_of(const Endpoint& e) { return e.full_name; }

  HandleTables<Port, jack_uuid_t, Endpoint> tables_;
  SteadyClock clock_;  // the time the gate's wait is bounded on
};

}  // namespace

std::unique_ptr<MidiService> open_jack_service(const char* server_name) {
  jack_set_error_function(&report_jack_error);
  jack_set_info_function(&ignore_jack_info);

  std::optional<std::string> server;
  if (server_name != nullptr) server = server_name;
  // A connection closed at once tells whether the server answers; the service's own client is
  // opened by create_client.
  jack_client_t* probe = open_client(kProbeClientName, server);
  if (probe == nullptr) return nullptr;
  jack_client_close(probe);
  return std::make_unique<JackService>(std::move(server));
}

}  // namespace host
