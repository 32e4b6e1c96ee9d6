// How JACK ports are named as endpoints. JACK ports carry one direction each, so a device client
// shows up as one input port (our destination) and one output port (our source). To let the two
// pair up under one name, an endpoint is named by its client alone when that client has exactly
// one MIDI port of the endpoint's direction, and by the full port name "client:port" otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::jack {

// The client part of a full port name: everything before the first ':' (the whole name when
// there is none).
std::string_view client_part(std::string_view full_port_name);

// Endpoint names for the MIDI ports of one direction, given by their full names; the result is in
// the same order as the input.
std::vector<std::string> endpoint_names(const std::vector<std::string>& full_port_names);

}  // namespace host::jack
