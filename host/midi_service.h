// The MIDI service our transport stands on: a client, output and input ports, endpoints found by
// index and read by name, connections, and SysEx sends with a completion flag. Incoming bytes
// reach the input port's read procedure on the service's own thread.
// Backends: ALSA sequencer, JACK, the in-process virtual service, and a merge of several.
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

using MIDIReadProc = void (*)(const MIDIPacketList* list, void* readProcRefCon,
                              void* srcConnRefCon);

struct MIDISysexSendRequest;
using MIDICompletionProc = void (*)(MIDISysexSendRequest* request);

// One SysEx send in flight. The service sets `complete` (release) once every byte has gone out,
// and then calls completionProc on its own thread.
struct MIDISysexSendRequest {
  MidiHandle destination = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t bytesToSend = 0;
  std::atomic<bool> complete{false};
  MIDICompletionProc completionProc = nullptr;
  void* completionRefCon = nullptr;
};

// Endpoint names are handed out as UTF-8; the transport converts them to its own text form.
constexpr std::size_t kMaxEndpointNameBytes = 255;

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

  // The services searched, as the user knows them ("the ALSA sequencer", "JACK server ..."), for
  // messages; empty when none is running.
  virtual std::vector<std::string> services() { return {}; }

  virtual void connect_source(MidiHandle input_port, MidiHandle source) = 0;
  virtual void disconnect_source(MidiHandle input_port, MidiHandle source) = 0;

  // Starts sending request->data to request->destination through `output_port`. The request must
  // stay alive and unchanged until its complete flag is set, or until cancel_send returns.
  // Returns false when the send was refused outright (complete is then never set).
  virtual bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) = 0;
  // Gives up a send that has not completed; afterwards the service no longer touches it.
  virtual void cancel_send(MIDISysexSendRequest* request) = 0;
};

}  // namespace host
