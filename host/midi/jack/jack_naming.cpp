#include "host/midi/jack/jack_naming.h"

#include <algorithm>
#include <array>
#include <map>

namespace host::jack {
namespace {

// PipeWire's object path of a sequencer port: "alsa:seq:DEVICE:client_N:DIRECTION_P".
constexpr std::string_view kSequencerPathPrefix = "alsa:seq:";
constexpr std::string_view kClientField = "client_";
// The directions as the bridge writes them: "playback" is a port that takes MIDI in (our
// destination), "capture" one that gives it out (our source).
constexpr std::array<std::string_view, 2> kDirections = {"playback", "capture"};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "playback_0" -> "0"; "" when the field is no direction and port number.
std::string_view port_number(std::string_view field) {
  for (const std::string_view direction : kDirections) {
    if (field.size() > direction.size() + 1 && field.starts_with(direction) &&
        field[direction.size()] == '_') {
      const std::string_view number = field.substr(direction.size() + 1);
      if (all_digits(number)) return number;
    }
  }
  return {};
}

// The sequencer address in PipeWire's object path of a sequencer port; "" for any other alias.
std::string address_in_object_path(std::string_view alias) {
  if (!alias.starts_with(kSequencerPathPrefix)) return {};
  const auto last = alias.rfind(':');
  const auto before = alias.substr(0, last).rfind(':');
  if (last == std::string_view::npos || before == std::string_view::npos ||
      before < kSequencerPathPrefix.size()) {
    return {};
  }
  const std::string_view client_field = alias.substr(before + 1, last - before - 1);
  const std::string_view port = port_number(alias.substr(last + 1));
  if (!client_field.starts_with(kClientField) || port.empty()) return {};
  const std::string_view client = client_field.substr(kClientField.size());
  if (!all_digits(client)) return {};
  return std::string(client) + ":" + std::string(port);
}

// The port's own name after a " (playback)" or " (capture)" ending is cut off; "" without one.
std::string_view before_direction_suffix(std::string_view own) {
  for (const std::string_view direction : kDirections) {
    const std::string suffix = " (" + std::string(direction) + ")";
    if (own.size() > suffix.size() && own.ends_with(suffix)) {
      return own.substr(0, own.size() - suffix.size());
    }
  }
  return {};
}

// What the bridge's port name tells, by its forms (see the header): the sequencer port's name,
// and its address where the name holds it.
void read_port_name(std::string_view own, BridgedPort& bridged) {
  // "CLIENT:(playback_0) NAME"
  for (const std::string_view direction : kDirections) {
    const std::string opening = ":(" + std::string(direction) + "_";
    const auto at = own.find(opening);
    if (at == std::string_view::npos) continue;
    const auto number_at = at + opening.size();
    const auto close = own.find(") ", number_at);
    if (close == std::string_view::npos || !all_digits(own.substr(number_at, close - number_at))) {
      continue;
    }
    bridged.name = own.substr(close + 2);
    return;
  }
  // "[24:0] NAME (playback)"
  if (own.starts_with('[')) {
    const auto close = own.find("] ");
    const std::string_view inside = own.substr(1, close == std::string_view::npos ? 0 : close - 1);
    const auto colon = inside.find(':');
    if (close != std::string_view::npos && colon != std::string_view::npos &&
        all_digits(inside.substr(0, colon)) && all_digits(inside.substr(colon + 1))) {
      const std::string_view name = before_direction_suffix(own.substr(close + 2));
      if (!name.empty()) {
        if (bridged.address.empty()) bridged.address = inside;
        bridged.name = name;
        return;
      }
    }
  }
  // "NAME (playback)"
  bridged.name = before_direction_suffix(own);
}

// The port's own name: its full name without the client's.
std::string_view own_name(std::string_view full_port_name) {
  const auto colon = full_port_name.find(':');
  return colon == std::string_view::npos ? full_port_name : full_port_name.substr(colon + 1);
}

}  // namespace

std::string_view client_part(std::string_view full_port_name) {
  const auto colon = full_port_name.find(':');
  return colon == std::string_view::npos ? full_port_name : full_port_name.substr(0, colon);
}

std::optional<BridgedPort> bridged_port(const PortListing& port) {
  const std::string_view client = client_part(port.full_name);
  BridgedPort bridged{std::string(client), {}, {}};
  // The other alias that pipewire-jack fills, "CLIENT:PORT" of the sequencer.
  std::string_view port_alias;
  for (const std::string& alias : port.aliases) {
    if (std::string address = address_in_object_path(alias); !address.empty()) {
      bridged.address = std::move(address);
    } else if (alias.find(':') != std::string::npos) {
      port_alias = alias;
    }
  }
  if (bridged.address.empty() && client != kBridgeClient) return std::nullopt;
  read_port_name(own_name(port.full_name), bridged);
  if (bridged.name.empty() && !bridged.address.empty()) bridged.name = own_name(port_alias);
  if (bridged.name.empty() && bridged.address.empty()) return std::nullopt;
  return bridged;
}

std::vector<NamedPort> endpoint_names(const std::vector<PortListing>& ports) {
  std::map<std::string_view, int> ports_per_client;
  for (const PortListing& port : ports) ++ports_per_client[client_part(port.full_name)];

  std::vector<NamedPort> named;
  named.reserve(ports.size());
  for (const PortListing& port : ports) {
    NamedPort endpoint{{}, bridged_port(port)};
    const std::string_view client = client_part(port.full_name);
    if (endpoint.bridged && !endpoint.bridged->name.empty()) {
      endpoint.name = endpoint.bridged->name;
    } else if (ports_per_client[client] == 1) {
      endpoint.name = client;
    } else {
      endpoint.name = own_name(port.full_name);
    }
    named.push_back(std::move(endpoint));
  }
  return named;
}

}  // namespace host::jack
