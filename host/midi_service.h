// The MIDI service our transport stands on: a client, output and input ports, endpoints found by
// index and read by name, connections, and SysEx sends with a completion flag. Incoming bytes
// reach the input port's read procedure on the service's own thread.
// Backends: ALSA sequencer and JACK (Linux), WinMM (Windows, Win32), Web MIDI (the web page), the
// in-process virtual service, and a merge of several. What the backends share lives in host/midi/
// (callback_gate.h, handle_tables.h) and, for packets and requests, here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

using MidiHandle = std::uint32_t;  // 0: none

struct MIDIPacket {
  std::uint64_t timeStamp;  // not used by the receiver
  std::uint16_t length;
  const std::uint8_t* data;
};

struct MIDIPacketList {
  std::uint32_t numPackets;
  const MIDIPacket* packet;  // numPackets packets, in order of arrival
};

// The most bytes one packet holds: MIDIPacket::length is 16 bits.
constexpr std::size_t kMaxPacketBytes = 0xFFFF;

// Cuts `length` bytes from `data` into packets of at most `limit` bytes each (kMaxPacketBytes when
// `limit` is 0 or more than that), all stamped `time_stamp`, and hands each to `take(const
// MIDIPacket&)` in order. No bytes make no packet. Allocates nothing, so a real-time thread may
// call it; a packet points into `data`.
template <typename Take>
void split_into_packets(const std::uint8_t* data, std::size_t length, std::uint64_t time_stamp,
                        Take take, std::size_t limit = kMaxPacketBytes) {
  if (limit == 0 || limit > kMaxPacketBytes) limit = kMaxPacketBytes;
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = length - done < limit ? length - done : limit;
    take(MIDIPacket{time_stamp, static_cast<std::uint16_t>(piece), data + done});
    done += piece;
  }
}

using MIDIReadProc = void (*)(const MIDIPacketList* list, void* readProcRefCon,
                              void* srcConnRefCon);

struct MIDISysexSendRequest;
using MIDICompletionProc = void (*)(MIDISysexSendRequest* request);

// How a send ended.
enum class SendResult : std::uint8_t {
  kSent,          // every byte went out
  kRefused,       // the service or the destination refused the message; `failure` says why
  kDisconnected,  // the destination has gone; nothing more can reach it
};
constexpr std::size_t kSendFailureSize = 128;

// One SysEx send in flight. The service sets `complete` (release) once every byte has gone out,
// or once it knows they never will, and then calls completionProc on its own thread. Before the
// store it sets `result` and, unless the message went out, `failure`; the sender reads both only
// after it has seen `complete` (acquire).
struct MIDISysexSendRequest {
  MidiHandle destination = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t bytesToSend = 0;
  std::atomic<bool> complete{false};
  MIDICompletionProc completionProc = nullptr;
  void* completionRefCon = nullptr;
  SendResult result = SendResult::kSent;
  char failure[kSendFailureSize] = {};  // UTF-8, cut to fit
};

// Marks a request as not sent, with the reason cut to fit (never inside a UTF-8 character); the
// service then completes it (complete_failed does both).
inline void fail_request(MIDISysexSendRequest* request, SendResult result, const char* why) {
  request->result = result;
  std::size_t length = 0;
  while (why != nullptr && why[length] != '\0' && length + 1 < kSendFailureSize) ++length;
  // A cut must not leave the first bytes of a character behind.
  constexpr unsigned char kContinuationMask = 0xC0;
  constexpr unsigned char kContinuation = 0x80;
  while (length > 0 && why[length] != '\0' &&
         (static_cast<unsigned char>(why[length]) & kContinuationMask) == kContinuation) {
    --length;
  }
  for (std::size_t i = 0; i < length; ++i) request->failure[i] = why[i];
  request->failure[length] = '\0';
}

// Marks a request complete and then calls its completion procedure (the service's side, on its own
// thread). After the store the sender may reuse the record, so the procedure is read first.
inline void complete_request(MIDISysexSendRequest* request) {
  const MIDICompletionProc proc = request->completionProc;
  request->complete.store(true, std::memory_order_release);
  if (proc != nullptr) proc(request);
}

// Completes a request that did not go out: fail_request, then complete_request.
inline void complete_failed(MIDISysexSendRequest* request, SendResult result, const char* why) {
  fail_request(request, result, why);
  complete_request(request);
}

// What a client's notification procedure is told, on a service thread: the endpoints of the
// machine changed. The procedure learns which by asking the service on the main thread
// (`endpoint_gone`, a new listing).
enum class MIDINotificationMessageID : std::int32_t {
  kMIDIMsgObjectAdded = 2,    // an endpoint (or a client with endpoints) appeared
  kMIDIMsgObjectRemoved = 3,  // an endpoint (or its client) went away
};
struct MIDINotification {
  MIDINotificationMessageID messageID;
  std::uint32_t messageSize;
};
using MIDINotifyProc = void (*)(const MIDINotification* message, void* refCon);

// Endpoint names are handed out as UTF-8; the transport converts them to its own text form.
constexpr std::size_t kMaxEndpointNameBytes = 255;

// What a bridge tells of an endpoint that it shows again: another service's endpoint, reached a
// second way (PipeWire's ALSA MIDI bridge shows every ALSA sequencer port as a port of its JACK
// client "Midi-Bridge"). UTF-8, each at most kMaxEndpointNameBytes bytes.
struct EndpointBridge {
  std::string bridge;   // the bridge as the user knows it (its JACK client's name: "Midi-Bridge")
  std::string address;  // the endpoint's address where it comes from, in that service's form
                        // ("24:0" on the ALSA sequencer); "" when the bridge does not tell it
  std::string name;     // its name there ("KLT50 MIDI 1"); "" when the bridge does not tell it
};

class MidiService {
 public:
  virtual ~MidiService() = default;

  virtual MidiHandle create_client(const char* name) = 0;  // 0 on failure
  virtual void dispose_client(MidiHandle client) = 0;
  virtual MidiHandle create_output_port(MidiHandle client, const char* name) = 0;
  virtual MidiHandle create_input_port(MidiHandle client, const char* name, MIDIReadProc read_proc,
                                       void* ref_con) = 0;
  virtual void dispose_port(MidiHandle port) = 0;

  virtual std::int32_t number_of_destinations() = 0;
  virtual std::int32_t number_of_sources() = 0;
  virtual MidiHandle destination(std::int32_t index) = 0;  // 0 when there is none
  virtual MidiHandle source(std::int32_t index) = 0;       // 0 when there is none
  // The endpoint's name as UTF-8; false when it cannot be read.
  virtual bool endpoint_name(MidiHandle endpoint, std::string& name) = 0;
  // Where the endpoint is, as the service knows it and unique among the endpoints present (ALSA:
  // "client:port", e.g. "20:0"; JACK: the full port name; WinMM: "KLT50#1:out 3", see
  // host/midi/winmm/winmm_mapping.h): what tells two endpoints of one name apart. The text before
  // the first ':' names what the endpoint belongs to (its client), so that a device's destination
  // and source can be paired by it. At most kMaxEndpointNameBytes bytes of UTF-8; false when the
  // handle is no endpoint.
  virtual bool endpoint_address(MidiHandle endpoint, std::string& address) = 0;
  // Whether the endpoint shows another service's endpoint again, through a bridge; `bridge` then
  // says what the bridge tells of it. False for an endpoint of the service's own (the default).
  virtual bool endpoint_bridge(MidiHandle endpoint, EndpointBridge& bridge) {
    (void)endpoint;
    (void)bridge;
    return false;
  }
  // Whether the endpoint has gone away (its port or its client) since a listing handed it out. An
  // endpoint that went stays gone, even when one of the same name and address comes back: that
  // one gets a new handle at the next listing. Answers from what the service has been told, at
  // once; main thread.
  virtual bool endpoint_gone(MidiHandle endpoint) = 0;
  // Names the procedure told whenever endpoints appear or go, from now until the client is
  // disposed (null: none). It runs on a service thread and must only take note and wake.
  virtual void set_notification_proc(MIDINotifyProc proc, void* ref_con) = 0;

  // How much longer than a device needs to answer a query the reply may take to come back through
  // this service, in ms: the wait for a reply that finds a device (the identity query) grows by
  // it. 0 (the default) where replies come as fast as the device sends them.
  virtual std::uint32_t reply_allowance_ms() { return 0; }

  // The services searched, as the user knows them ("the ALSA sequencer", "JACK server ..."), for
  // messages; empty when none is running.
  virtual std::vector<std::string> services() { return {}; }

  // From now on every byte from the source reaches the input port's read procedure, in order.
  // False when the service refused the connection (nothing will arrive).
  virtual bool connect_source(MidiHandle input_port, MidiHandle source) = 0;
  virtual void disconnect_source(MidiHandle input_port, MidiHandle source) = 0;
  // Readies the output port to send to the destination (ALSA: a write subscription, without
  // which a kernel port refuses the events; JACK: the connection). Sends still name their
  // destination. False when the service refused; sends to it may then be refused too.
  virtual bool connect_destination(MidiHandle output_port, MidiHandle destination) = 0;
  virtual void disconnect_destination(MidiHandle output_port, MidiHandle destination) = 0;

  // Starts sending request->data to request->destination through `output_port`. The request must
  // stay alive and unchanged until its complete flag is set, or until cancel_send returns.
  // Returns false when the send was refused outright (complete is then never set). A message
  // refused later, or to a destination that has gone, is completed with its result saying so.
  virtual bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) = 0;
  // Gives up a send that has not completed; afterwards the service no longer touches it.
  virtual void cancel_send(MIDISysexSendRequest* request) = 0;
};

}  // namespace host
