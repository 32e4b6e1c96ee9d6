// What the Web MIDI service reads and names without a browser, so that it is tested on every
// system: the browser's ports as endpoints, and their addresses.
#pragma once

#include <string>
#include <vector>

namespace host::webmidi {

// A port of one direction as the browser lists it (MIDIAccess.outputs or .inputs, in their order).
// A browser keeps a port whose device went in its list, in the state "disconnected", and gives it
// back, with its id, when the device returns.
struct Port {
  std::string id;    // MIDIPort.id: unique among the ports of its direction, nothing more
  std::string name;  // MIDIPort.name
  bool connected;    // MIDIPort.state is "connected"
};

// A port that is an endpoint: connected, with its place among the ports of its name (from 0).
struct Endpoint {
  std::string id;
  std::string name;
  int ordinal;
};

// The connected ports, in the browser's order. A port's place among those of its name counts the
// disconnected ones before it too, so that while one side of an unplugged device has gone and the
// other not yet (a browser tells each side on its own), the devices after it still pair up.
std::vector<Endpoint> endpoints_of(const std::vector<Port>& ports);

// "KLT50 MIDI 1#1:out <id>": Web MIDI gives a device's output and input different ids, so the
// part before the ':' pairs them by name and order (host::paired_address), and the id after it
// tells every port apart.
std::string endpoint_address(const Endpoint& endpoint, bool output);

}  // namespace host::webmidi
