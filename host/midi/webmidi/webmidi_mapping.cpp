// See webmidi_mapping.h.
#include "host/midi/webmidi/webmidi_mapping.h"

#include "host/midi/endpoint_pairing.h"

namespace host::webmidi {

// Ordinals are computed over the full list before disconnected ports are filtered out, so a
// connected port keeps its place among ports of its name even while an earlier port of that name
// is disconnected.
std::vector<Endpoint> endpoints_of(const std::vector<Port>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const Port& port : ports) names.push_back(port.name);
  const std::vector<int> ordinals = ordinals_by_name(names);
  std::vector<Endpoint> endpoints;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].connected) endpoints.push_back({ports[i].id, ports[i].name, ordinals[i]});
  }
  return endpoints;
}

std::string endpoint_address(const Endpoint& endpoint, bool output) {
  // The side chosen by `output` and the port's id both go into the address.
  return paired_address(endpoint.name, endpoint.ordinal, output, endpoint.id);
}

}  // namespace host::webmidi
