// How JACK ports are named as endpoints, and what a bridge's port tells of the port it shows again.
//
// Names. JACK ports carry one direction each, so a device client shows up as one input port (our
// destination) and one output port (our source), and the two must bear one name to pair up. An
// endpoint is named, in this order:
//   1. a bridge's port (below) by the name of the port it shows again, as that port's own service
//      names it: "KLT50 MIDI 1", like the device's port on the sequencer. Both directions of a
//      device bear it, and it fits where the bridge's own port names often do not (a card's long
//      name makes them 80 bytes and more);
//   2. the only MIDI port of its direction in its client by the client's name ("KLT50");
//   3. any other port by its own name, without its client's ("midi_in" of "synth:midi_in").
// The address stays the full port name, which tells every port apart.
//
// Bridges. PipeWire's ALSA MIDI bridge (WirePlumber's, on by default) shows every ALSA sequencer
// port as a port of its JACK client, "Midi-Bridge" unless configured otherwise:
//   "Midi-Bridge:KLT50:(playback_0) KLT50 MIDI 1"               api.alsa.disable-longname = true
//   "Midi-Bridge:KLT KLT50 at usb-dummy_hcd-0-1- high speed:(playback_0) KLT50 MIDI 1"
//                                                                the card's long name (the default)
//   "Midi-Bridge:[24:0] KLT50 MIDI 1 (playback)", "Midi-Bridge:KLT50 MIDI 1 (capture)"
//                                                                the forms of later PipeWire
// with characters other than letters, digits and " /_:()[]" made '-'. pipewire-jack fills the
// port's first alias with PipeWire's object path, "alsa:seq:default:client_24:playback_0": the
// sequencer address 24:0, which tells even two devices of one name apart. A port is a bridge's
// when it has such an alias, or when its client bears the bridge's name and its own name has one
// of the forms above; the address comes from the alias (or the "[24:0]" form), the name from the
// port's own name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::jack {

// The client that PipeWire's ALSA MIDI bridge registers on JACK unless configured otherwise.
inline constexpr std::string_view kBridgeClient = "Midi-Bridge";

// A MIDI port as JACK lists it: its full name and its aliases.
struct PortListing {
  std::string full_name;  // "client:port"
  std::vector<std::string> aliases;
};

// What a bridge's port tells of the sequencer port it shows again ("" for what it does not tell).
struct BridgedPort {
  std::string bridge;   // the bridge's JACK client ("Midi-Bridge")
  std::string address;  // the sequencer address, "client:port" ("24:0")
  std::string name;     // the sequencer port's name, as the bridge writes it ("KLT50 MIDI 1")
};

// An endpoint as the service hands it out.
struct NamedPort {
  std::string name;
  std::optional<BridgedPort> bridged;  // none for a port that is no bridge's
};

// The client part of a full port name: everything before the first ':' (the whole name when
// there is none).
std::string_view client_part(std::string_view full_port_name);

// What the port tells of the sequencer port it bridges; none when it is no bridge's port.
std::optional<BridgedPort> bridged_port(const PortListing& port);

// The endpoints for the MIDI ports of one direction, in the same order as the ports.
std::vector<NamedPort> endpoint_names(const std::vector<PortListing>& ports);

}  // namespace host::jack
