// The MIDI client and the two ports, each side opened on the first endpoint bearing the name in
// midi_device_name (and the address in midi_device_address, when that is set).
#include <cstring>
#include <string>

#include "host/host.h"
#include "midi/endpoints.h"
#include "platform/maclib.h"
#include "platform/shell.h"
#include "platform/trace.h"

MIDIClientRef client = 0;
MIDIPortRef gOutPort = 0;
MIDIEndpointRef gDest = 0;
MIDIPortRef inPort = 0;
MIDIEndpointRef gSrc = 0;
char midi_device_name[256];
char midi_device_address[kEndpointAddressSize];

namespace {

constexpr const char* kClientName = "MIDI Echo";
constexpr const char* kInputPortName = "Vexa Input";
constexpr const char* kOutputPortName = "Vexa Output";
constexpr const char* kOutputError = "Error initialising midi output device.";
constexpr const char* kInputError = "Error opening midi input device.";

// Whether inPort is connected to gSrc, and gOutPort to gDest; gSrc and gDest themselves keep
// their values after a Stop.
bool source_connected = false;
bool destination_connected = false;

// The names gDest and gSrc were found under.
char destination_name[kEndpointNameSize] = "";
char source_name[kEndpointNameSize] = "";

using EndpointAt = MIDIEndpointRef (host::MidiService::*)(std::int32_t);

// The endpoint of the kind with the lowest index whose name equals midi_device_name exactly (and
// whose address equals midi_device_address, when that is set); 0 when there is none. The count
// is read once.
MIDIEndpointRef find_by_name(std::int32_t count, EndpointAt endpoint_at) {
  host::MidiService& midi = host::midi();
  for (std::int32_t index = 0; index < count; ++index) {
    const MIDIEndpointRef endpoint = (midi.*endpoint_at)(index);
    char name[kEndpointNameSize];
    if (!ReadEndpointName(endpoint, name)) continue;
    if (std::strcmp(name, midi_device_name) != 0) continue;
    if (midi_device_address[0] == '\0') return endpoint;
    char address[kEndpointAddressSize];
    if (ReadEndpointAddress(endpoint, address) && std::strcmp(address, midi_device_address) == 0) {
      return endpoint;
    }
  }
  return 0;
}

}  // namespace

bool ReadEndpointName(MIDIEndpointRef endpoint, char (&name)[kEndpointNameSize]) {
  name[0] = '\0';
  if (endpoint == 0) return false;
  std::string utf8;
  if (!host::midi().endpoint_name(endpoint, utf8)) return false;
  return utf8_to_mac_roman(utf8, name, sizeof name) && name[0] != '\0';
}

bool ReadEndpointAddress(MIDIEndpointRef endpoint, char (&address)[kEndpointAddressSize]) {
  address[0] = '\0';
  if (endpoint == 0) return false;
  std::string utf8;
  if (!host::midi().endpoint_address(endpoint, utf8)) return false;
  return utf8_to_mac_roman(utf8, address, sizeof address) && address[0] != '\0';
}

void ResetPortState() {
  client = 0;
  gOutPort = 0;
  gDest = 0;
  inPort = 0;
  gSrc = 0;
  midi_device_name[0] = '\0';
  midi_device_address[0] = '\0';
  source_connected = false;
  destination_connected = false;
  destination_name[0] = '\0';
  source_name[0] = '\0';
}

const char* DestinationName() {
  return destination_name;
}

const char* SourceName() {
  return source_name;
}

bool StartMidiClient() {
  if (client != 0) return true;
  client = host::midi().create_client(kClientName);
  if (client != 0) host::midi().set_notification_proc(MidiNotifyProc, nullptr);
  return client != 0;
}

void StopMidiClient() {
  if (client == 0) return;
  host::midi().set_notification_proc(nullptr, nullptr);
  host::midi().dispose_client(client);
  client = 0;
}

bool StartMidiOutput() {
  // A port still held from an earlier Start is released first rather than left behind.
  StopMidiOutput();
  host::MidiService& midi = host::midi();
  gOutPort = midi.create_output_port(client, kOutputPortName);

  const MIDIEndpointRef found =
      find_by_name(midi.number_of_destinations(), &host::MidiService::destination);
  if (found == 0) {
    show_error(midi_device_name, kOutputError);
    return false;
  }
  gDest = found;
  copy_text(destination_name, sizeof destination_name, midi_device_name);
  ResetDeviceGone();
  if (gOutPort != 0) {
    // A refusal shows in the sends, which then fail and say why.
    destination_connected = midi.connect_destination(gOutPort, gDest);
    if (!destination_connected) {
      TraceLine("ports: the output could not be connected to \"%s\"", midi_device_name);
    }
  }
  return true;
}

void StopMidiOutput() {
  if (destination_connected) {
    host::midi().disconnect_destination(gOutPort, gDest);
    destination_connected = false;
  }
  if (gOutPort == 0) return;
  host::midi().dispose_port(gOutPort);
  gOutPort = 0;
}

bool StartMidiInput() {
  // As for the output: whatever an earlier Start still holds is let go first.
  StopMidiInput();
  host::MidiService& midi = host::midi();
  inPort = midi.create_input_port(client, kInputPortName, MidiInputProc, nullptr);

  const MIDIEndpointRef found = find_by_name(midi.number_of_sources(), &host::MidiService::source);
  if (found == 0) {
    show_error(midi_device_name, kInputError);
    return false;
  }
  gSrc = found;
  copy_text(source_name, sizeof source_name, midi_device_name);
  ResetDeviceGone();
  if (inPort != 0) {
    // Nothing will arrive from a source that could not be connected: the waits time out.
    source_connected = midi.connect_source(inPort, gSrc);
    if (!source_connected) {
      TraceLine("ports: the input could not be connected to \"%s\"", midi_device_name);
    }
  }
  return true;
}

void StopMidiInput() {
  if (source_connected) {
    host::midi().disconnect_source(inPort, gSrc);
    source_connected = false;
  }
  if (inPort != 0) {
    host::midi().dispose_port(inPort);
    inPort = 0;
  }
}
