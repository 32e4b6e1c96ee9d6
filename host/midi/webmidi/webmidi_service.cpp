// The MIDI service on Web MIDI. The page's side of every call is `Module.klt50.midi`
// (web/program_host.js), which holds the MIDIAccess the page asked for from the user's click.
//
// Web MIDI has no clients and no ports of its own: the service's client and ports are records of
// ours. Destinations are the browser's outputs and sources its inputs, in its order; a port's id
// tells it apart, and its address (webmidi_mapping.h) pairs a device's output with its input by
// name and order, since their ids differ.
//
// One thread. The browser calls the page's handlers only while the program waits, and they only
// queue: every complete SysEx (and every real-time byte) that an input connected to one of our
// ports delivers, and every change of a port's state. The web clock's pump hands the queue to
// take_page_events after each wait, which feeds the bytes to the read procedure in order, each
// message as one packet (a long one in packets of kInputPacketBytes), and marks the ports that
// went gone. A port whose state turns "disconnected" has gone with its device: nothing more comes
// from it or reaches it (a browser loses the message in flight without a word), so the
// notification procedure is told at once, and the wait for a reply ends.
//
// A port is opened, and its opening awaited, when it is connected (connect_source,
// connect_destination): a message sent before an input has opened is lost, and a query lost so
// would find no device. Replies come back through the browser's MIDI process, which on a loaded
// machine takes longer than a device does (reply_allowance_ms).
//
// The read procedures run on the program's thread, in take_page_events, and ports are disposed on
// that thread too: no callback can run while one is withdrawn, so there is nothing to gate
// (callback_gate.h); disposing a port drops its connections and what they queued.
//
// Sends go out with MIDIOutput.send, which takes the message whole or throws; the request is
// complete when it returns. A send to an output that has gone throws nothing and delivers nothing,
// so the service completes it as disconnected without sending.
#include "host/midi/webmidi/webmidi_service.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/midi/handle_tables.h"
#include "host/midi/webmidi/webmidi_mapping.h"

namespace host {
namespace {

constexpr const char* kServiceName = "the browser's Web MIDI";
constexpr const char* kOutputGone = "the MIDI output has gone";
// The most bytes of one message handed to the read procedure in one packet.
constexpr std::size_t kInputPacketBytes = 1024;
// What the wait for a reply that finds a device allows for the way through the browser: the first
// exchanges through Chromium's Web MIDI on a loaded machine took up to 106 ms beside the device's
// few; four times that.
constexpr std::uint32_t kReplyAllowanceMs = 400;
// How long the opening of a port is awaited before the port counts as refused.
constexpr std::uint32_t kPortOpenBoundMs = 3000;
// How long one wait for the browser's answer to the access request lasts before it looks again.
// The answer itself wakes the program; a person may take long at the browser's prompt.
constexpr std::uint32_t kAccessLookMs = 60'000;
// A text from the page (a port's id or name, why a send was refused) read at first into this
// many bytes, and into as many as it needs when longer.
constexpr std::size_t kTextGuessBytes = 128;

// The page's answers, as web/program_host.js gives them.
enum class Access { kPending = 0, kGranted = 1, kNone = 2 };
enum class Field { kId = 0, kName = 1 };
enum class Sent { kSent = 0, kGone = 1, kRefused = 2 };
enum class Event { kNone = 0, kInput = 1, kState = 2 };

EM_JS(int, js_access, (), { return Module.klt50.midi.accessState(); });
EM_JS(int, js_list_ports, (int output), { return Module.klt50.midi.listPorts(!!output); });
EM_JS(int, js_port_connected, (int output, int index),
      { return Module.klt50.midi.listedPort(!!output, index).connected ? 1 : 0; });
EM_JS(int, js_port_text, (int output, int index, int field, char* buffer, int size), {
  const port = Module.klt50.midi.listedPort(!!output, index);
  const text = field == 0 ? port.id : port.name;
  const needed = lengthBytesUTF8(text);
  if (needed < size) stringToUTF8(text, buffer, size);
  return needed;
});
EM_JS(int, js_connect_input, (const char* id, int connection),
      { return Module.klt50.midi.connectInput(UTF8ToString(id), connection) ? 1 : 0; });
EM_JS(void, js_disconnect_input, (int connection),
      { Module.klt50.midi.disconnectInput(connection); });
EM_ASYNC_JS(int, js_open_port, (int output, const char* id, std::uint32_t bound_ms), {
  const opened = await Module.klt50.midi.openPort(!!output, UTF8ToString(id), bound_ms);
  Module.klt50.noteWait(HEAP32, Asyncify.currData);
  return opened ? 1 : 0;
});
EM_JS(int, js_send, (const char* id, const std::uint8_t* data, std::uint32_t length),
      { return Module.klt50.midi.send(UTF8ToString(id), HEAPU8.subarray(data, data + length)); });
EM_JS(int, js_send_error, (char* buffer, int size), {
  const text = Module.klt50.midi.sendError();
  const needed = lengthBytesUTF8(text);
  if (needed < size) stringToUTF8(text, buffer, size);
  return needed;
});
EM_JS(int, js_next_event, (), { return Module.klt50.midi.nextEvent(); });
EM_JS(int, js_input_length, (), { return Module.klt50.midi.inputLength(); });
EM_JS(int, js_take_input, (int* connection, std::uint8_t* buffer, int size), {
  const taken = Module.klt50.midi.takeInput(HEAPU8.subarray(buffer, buffer + size));
  HEAP32[connection >> 2] = taken.connection;
  return taken.length;
});
EM_JS(int, js_state_event, (int* output, char* buffer, int size), {
  const event = Module.klt50.midi.stateEvent();
  HEAP32[output >> 2] = event.output ? 1 : 0;
  const needed = lengthBytesUTF8(event.id);
  if (needed < size) stringToUTF8(event.id, buffer, size);
  return needed;
});
EM_JS(int, js_take_state, (), { return Module.klt50.midi.takeState().connected ? 1 : 0; });

// A text the page writes with `read(buffer, size)`, which returns the bytes the text needs
// without its end and writes it only when it fits.
template <typename Read>
std::string page_text(Read read) {
  std::string text(kTextGuessBytes, '\0');
  int needed = read(text.data(), static_cast<int>(text.size()));
  if (needed >= static_cast<int>(text.size())) {
    text.assign(static_cast<std::size_t>(needed) + 1, '\0');
    needed = read(text.data(), static_cast<int>(text.size()));
  }
  text.resize(needed < 0 ? 0 : static_cast<std::size_t>(needed));
  return text;
}

enum class Direction { kDestination, kSource };
// What tells one port from another across listings.
using EndpointKey = std::pair<Direction, std::string>;

class WebMidi final : public TableListing<WebMidi, WebMidiService> {
 public:
  explicit WebMidi(bool granted) : granted_(granted) {}

  ~WebMidi() override {
    for (const auto& [connection, ends] : connections_) js_disconnect_input(connection);
  }

  WebMidi(const WebMidi&) = delete;
  WebMidi& operator=(const WebMidi&) = delete;

  MidiHandle create_client(const char*) override {
    if (!granted_ || tables_.has_client()) return 0;
    return tables_.add_client();
  }

  void dispose_client(MidiHandle client) override {
    if (!tables_.end_client(client, [this](MidiHandle port) { dispose_port(port); })) return;
    set_notification_proc(nullptr, nullptr);
  }

  MidiHandle create_output_port(MidiHandle client, const char*) override {
    if (!tables_.is_client(client)) return 0;
    return tables_.add_port(Port{false, nullptr, nullptr});
  }

  MidiHandle create_input_port(MidiHandle client, const char*, MIDIReadProc read_proc,
                               void* ref_con) override {
    if (!tables_.is_client(client)) return 0;
    return tables_.add_port(Port{true, read_proc, ref_con});
  }

  void dispose_port(MidiHandle handle) override {
    const std::optional<Port> port = tables_.take_port(handle);
    if (!port || !port->input) return;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.port == handle) {
        js_disconnect_input(it->first);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The page's handlers have told every change up to the last wait, and the pump has passed it on.
  bool endpoint_gone(MidiHandle endpoint) override { return tables_.is_gone(endpoint); }

  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override {
    notify_proc_ = proc;
    notify_ref_con_ = ref_con;
  }

  std::vector<std::string> services() override {
    if (!granted_) return {};
    return {kServiceName};
  }

  bool connect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr || endpoint->direction != Direction::kSource ||
        tables_.is_gone(source)) {
      return false;
    }
    for (const auto& [connection, ends] : connections_) {
      if (ends.port == input_port && ends.source == source) return true;
    }
    const std::string id = endpoint->id;
    const int connection = next_connection_++;
    if (js_connect_input(id.c_str(), connection) == 0) return false;
    connections_.emplace(connection, Connection{input_port, source});
    if (open_port(Direction::kSource, id)) return true;
    disconnect_source(input_port, source);
    return false;
  }

  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.port == input_port && it->second.source == source) {
        js_disconnect_input(it->first);
        connections_.erase(it);
        return;
      }
    }
  }

  // Opens the output now, and waits until it has, rather than at the first send.
  bool connect_destination(MidiHandle output_port, MidiHandle destination) override {
    const Endpoint* endpoint = tables_.find_endpoint(destination);
    if (tables_.find_port(output_port, false) == nullptr || endpoint == nullptr ||
        endpoint->direction != Direction::kDestination || tables_.is_gone(destination)) {
      return false;
    }
    return open_port(Direction::kDestination, endpoint->id);
  }

  void disconnect_destination(MidiHandle, MidiHandle) override {}

  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    const Endpoint* endpoint = tables_.find_endpoint(request->destination);
    if (tables_.find_port(output_port, false) == nullptr || endpoint == nullptr ||
        endpoint->direction != Direction::kDestination) {
      return false;
    }
    request->result = SendResult::kSent;
    if (tables_.is_gone(request->destination)) {
      complete_failed(request, SendResult::kDisconnected, kOutputGone);
      return true;
    }
    switch (static_cast<Sent>(js_send(endpoint->id.c_str(), request->data, request->bytesToSend))) {
      case Sent::kSent:
        complete_request(request);
        break;
      case Sent::kGone:
        tables_.mark_gone(key_of(*endpoint));
        complete_failed(request, SendResult::kDisconnected, kOutputGone);
        break;
      case Sent::kRefused: {
        const std::string why = "the browser refused it: " + page_text(js_send_error);
        complete_failed(request, SendResult::kRefused, why.c_str());
        break;
      }
    }
    return true;
  }

  std::uint32_t reply_allowance_ms() override { return kReplyAllowanceMs; }

  // Every send is complete when send_sysex returns.
  void cancel_send(MIDISysexSendRequest*) override {}

  void take_page_events() override {
    for (;;) {
      switch (static_cast<Event>(js_next_event())) {
        case Event::kNone:
          return;
        case Event::kInput:
          take_input();
          break;
        case Event::kState:
          take_state();
          break;
      }
    }
  }

 private:
  // A port of ours: the browser has no ports of a program's own, and no limit on ours.
  struct Port {
    bool input;
    MIDIReadProc read_proc;
    void* ref_con;
  };
  // The port's id, name and place among those of its name, and its direction.
  struct Endpoint : webmidi::Endpoint {
    Direction direction;
  };
  struct Connection {
    MidiHandle port;
    MidiHandle source;
  };

  static EndpointKey key_of(const Endpoint& endpoint) { return {endpoint.direction, endpoint.id}; }

  // Opens the browser's port and waits (the web clock's way: the browser runs meanwhile) until it
  // has opened, at most kPortOpenBoundMs; false when it did not open.
  static bool open_port(Direction direction, const std::string& id) {
    return js_open_port(direction == Direction::kDestination ? 1 : 0, id.c_str(),
                        kPortOpenBoundMs) != 0;
  }

  // Lists the browser's ports of one direction. A port keeps its handle while it stays connected;
  // one listed before that is no longer connected has gone.
  void refresh(Direction direction) {
    const bool output = direction == Direction::kDestination;
    std::vector<webmidi::Port> ports;
    const int count = js_list_ports(output ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      const auto text = [output, i](Field field) {
        return page_text([output, i, field](char* buffer, int size) {
          return js_port_text(output ? 1 : 0, i, static_cast<int>(field), buffer, size);
        });
      };
      ports.push_back({text(Field::kId), text(Field::kName), js_port_connected(output, i) != 0});
    }
    const std::vector<webmidi::Endpoint> present = webmidi::endpoints_of(ports);
    EndpointList& list = output ? tables_.destinations() : tables_.sources();
    for (std::int32_t i = 0; i < list.size(); ++i) {
      const Endpoint* before = tables_.find_endpoint(list.at(i));
      if (before == nullptr) continue;
      bool still = false;
      for (const webmidi::Endpoint& now : present) still = still || now.id == before->id;
      if (!still) tables_.mark_gone(key_of(*before));
    }
    tables_.start_listing(list);
    for (const webmidi::Endpoint& port : present) {
      const Endpoint endpoint{port, direction};
      tables_.list_endpoint(list, key_of(endpoint), endpoint);
    }
  }

  // One message to the read procedure of the port it came to, in packets of at most
  // kInputPacketBytes, each handed over on its own.
  void take_input() {
    input_.resize(static_cast<std::size_t>(std::max(js_input_length(), 0)));
    int connection = 0;
    const int length = js_take_input(&connection, input_.data(), static_cast<int>(input_.size()));
    if (length <= 0) return;
    split_into_packets(
        input_.data(), static_cast<std::size_t>(length), 0,
        [this, connection](const MIDIPacket& packet) {
          // A read procedure may dispose of its port: what comes after is then dropped.
          const auto found = connections_.find(connection);
          if (found == connections_.end()) return;
          const Port* port = tables_.find_port(found->second.port, true);
          if (port == nullptr || port->read_proc == nullptr) return;
          const MIDIPacketList list{1, &packet};
          port->read_proc(&list, port->ref_con, nullptr);
        },
        kInputPacketBytes);
  }

  // A port that is no longer connected has gone with its device; one that is connected and not
  // listed has come (its connection opening or closing is no change of ours).
  void take_state() {
    int output = 0;
    const std::string id = page_text(
        [&output](char* buffer, int size) { return js_state_event(&output, buffer, size); });
    const bool connected = js_take_state() != 0;
    const EndpointKey key{output != 0 ? Direction::kDestination : Direction::kSource, id};
    const bool listed = tables_.endpoint_under(key) != nullptr;
    if (connected && listed) return;
    if (!connected) tables_.mark_gone(key);
    if (notify_proc_ == nullptr) return;
    const MIDINotification message{connected ? MIDINotificationMessageID::kMIDIMsgObjectAdded
                                             : MIDINotificationMessageID::kMIDIMsgObjectRemoved,
                                   sizeof(MIDINotification)};
    notify_proc_(&message, notify_ref_con_);
  }

  const bool granted_;
  // The listing calls (TableListing).
  friend TableListing<WebMidi, WebMidiService>;
  void list_destinations() { refresh(Direction::kDestination); }
  void list_sources() { refresh(Direction::kSource); }
  static std::string address_of(const Endpoint& e) {
    return webmidi::endpoint_address(e, e.direction == Direction::kDestination);
  }

  HandleTables<Port, EndpointKey, Endpoint> tables_;
  std::map<int, Connection> connections_;  // by the number the page's handler carries
  std::vector<std::uint8_t> input_;        // the message taken from the page
  int next_connection_ = 1;
  MIDINotifyProc notify_proc_ = nullptr;
  void* notify_ref_con_ = nullptr;
};

}  // namespace

std::unique_ptr<WebMidiService> open_webmidi_service() {
  while (static_cast<Access>(js_access()) == Access::kPending) {
    system_clock().sleep_until_woken(kAccessLookMs);
  }
  return std::make_unique<WebMidi>(static_cast<Access>(js_access()) == Access::kGranted);
}

}  // namespace host
