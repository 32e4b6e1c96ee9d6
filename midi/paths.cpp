// One device on two paths: a bridge's endpoints beside the direct ones they show again.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"

namespace {

// The characters a bridge's names keep beside letters and digits; it writes '-' for any other
// (PipeWire's ALSA MIDI bridge does so).
constexpr std::string_view kBridgeNameKeeps = " /_:()[]";

bool bridge_keeps(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kBridgeNameKeeps.find(c) != std::string_view::npos;
}

// Whether a bridge would write the direct endpoint's name `direct` as `bridged`.
bool names_alike(const std::string& direct, const std::string& bridged) {
  if (direct.size() != bridged.size()) return false;
  for (std::size_t i = 0; i < direct.size(); ++i) {
    if (direct[i] != bridged[i] && !(bridged[i] == '-' && !bridge_keeps(direct[i]))) return false;
  }
  return true;
}

bool is_bridged(const DiscoveryEndpoint& endpoint) {
  return !endpoint.bridge.empty();
}

// "the bridge "Midi-Bridge"", UTF-8.
std::string bridge_text(const DiscoveryEndpoint& endpoint) {
  return "the bridge \"" + mac_roman_to_utf8(endpoint.bridge) + "\"";
}

}  // namespace

void MarkBridgedPaths(std::vector<DiscoveryEndpoint>& endpoints) {
  // The direct endpoints a bridge's endpoint can show again: those with a name (one without is
  // never tried, so the bridge's would be the only path to it).
  std::vector<bool> taken(endpoints.size(), false);
  const auto direct = [&](std::size_t i) {
    return !is_bridged(endpoints[i]) && !endpoints[i].name.empty();
  };
  for (DiscoveryEndpoint& endpoint : endpoints) endpoint.same_as.clear();
  // By the address the bridge tells: what tells even two devices of one name apart.
  for (DiscoveryEndpoint& endpoint : endpoints) {
    if (!is_bridged(endpoint) || endpoint.bridged_address.empty()) continue;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (direct(i) && endpoints[i].address == endpoint.bridged_address) {
        endpoint.same_as = endpoints[i].address;
        taken[i] = true;
        break;
      }
    }
  }
  // By the name it tells, when it tells no address: each direct endpoint shown once.
  for (DiscoveryEndpoint& endpoint : endpoints) {
    if (!is_bridged(endpoint) || !endpoint.bridged_address.empty() ||
        endpoint.bridged_name.empty()) {
      continue;
    }
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (direct(i) && !taken[i] && names_alike(endpoints[i].name, endpoint.bridged_name)) {
        endpoint.same_as = endpoints[i].address;
        taken[i] = true;
        break;
      }
    }
  }
}

std::string PathNote(const DiscoveryEndpoint& endpoint) {
  if (!is_bridged(endpoint)) return {};
  if (!endpoint.same_as.empty()) {
    return ": the port at [" + mac_roman_to_utf8(endpoint.same_as) + "] again, through " +
           bridge_text(endpoint) + " (discovery takes the direct path)";
  }
  std::string note = ": through " + bridge_text(endpoint);
  if (!endpoint.bridged_address.empty()) {
    note += " to the port at [" + mac_roman_to_utf8(endpoint.bridged_address) + "]";
  }
  return note + ", the only path listed to it";
}

std::string OtherPathsNote(const DiscoveryCandidate& candidate) {
  std::string note;
  for (const DiscoveryEndpoint& other : candidate.other_paths) {
    note += (note.empty() ? " (also through " : "; through ") + bridge_text(other) + " as [" +
            mac_roman_to_utf8(other.address) + "]";
  }
  return note.empty() ? note : note + ")";
}

std::string DevicePathNote() {
  host::EndpointBridge bridge;
  if (gSrc == 0 || !host::midi().endpoint_bridge(gSrc, bridge)) return {};
  std::string note = "; its replies come through the bridge \"" + bridge.bridge +
                     "\", which drops messages when its cycles run late";
  if (!bridge.address.empty()) {
    note += " (the device's own port is the ALSA sequencer's " + bridge.address + ")";
  }
  return note;
}
