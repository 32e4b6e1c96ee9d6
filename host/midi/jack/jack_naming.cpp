#include "host/midi/jack/jack_naming.h"

#include <map>

namespace host::jack {

std::string_view client_part(std::string_view full_port_name) {
  const auto colon = full_port_name.find(':');
  return colon == std::string_view::npos ? full_port_name : full_port_name.substr(0, colon);
}

std::vector<std::string> endpoint_names(const std::vector<std::string>& full_port_names) {
  std::map<std::string_view, int> ports_per_client;
  for (const auto& name : full_port_names) ++ports_per_client[client_part(name)];

  std::vector<std::string> names;
  names.reserve(full_port_names.size());
  for (const auto& name : full_port_names) {
    const auto client = client_part(name);
    names.emplace_back(ports_per_client[client] == 1 ? std::string(client) : name);
  }
  return names;
}

}  // namespace host::jack
