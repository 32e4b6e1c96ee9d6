// Device discovery: opens an output and an input on one candidate after another, sends the
// identity query and takes the first candidate that answers with a hardware version.
#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "midi/endpoints.h"
#include "platform/maclib.h"
#include "platform/report.h"
#include "platform/shell.h"
#include "platform/trace.h"
#include "protocol/wire.h"

char discovery_port[kDiscoveryPortSize] = "";
std::uint32_t discovery_wait_seconds = 0;

namespace {

// How long a device takes at most to answer the identity query.
constexpr std::uint32_t kIdentityReplyTimeoutMs = 100;
constexpr const char* kNotFoundText =
    "No KLT50 active on your system.\r\n\r\n"
    "Please check that your KLT50 is connected and powered on.";

using EndpointAt = MIDIEndpointRef (host::MidiService::*)(std::int32_t);

// Mac Roman text of UTF-8 from the service, "" when Mac Roman cannot hold it.
std::string mac_roman(const std::string& utf8) {
  char text[kEndpointAddressSize];
  return utf8_to_mac_roman(utf8, text, sizeof text) ? std::string(text) : std::string();
}

// The first `count` endpoints of a kind, in index order; "" for a name or an address that is
// missing or cannot be read. A bridge's endpoints carry what the bridge tells of them.
std::vector<DiscoveryEndpoint> read_endpoints(std::int32_t count, EndpointAt endpoint_at) {
  std::vector<DiscoveryEndpoint> endpoints;
  host::MidiService& midi = host::midi();
  for (std::int32_t index = 0; index < count; ++index) {
    const MIDIEndpointRef endpoint = (midi.*endpoint_at)(index);
    char name[kEndpointNameSize];
    char address[kEndpointAddressSize];
    ReadEndpointName(endpoint, name);
    ReadEndpointAddress(endpoint, address);
    DiscoveryEndpoint listed(name, address, endpoint);
    host::EndpointBridge bridge;
    if (endpoint != 0 && midi.endpoint_bridge(endpoint, bridge)) {
      // A bridge all the same when its name cannot be held.
      listed.bridge = bridge.bridge.empty() ? std::string(1, '?') : mac_roman(bridge.bridge);
      if (listed.bridge.empty()) listed.bridge.push_back('?');
      listed.bridged_address = mac_roman(bridge.address);
      listed.bridged_name = mac_roman(bridge.name);
    }
    endpoints.push_back(std::move(listed));
  }
  return endpoints;
}

// What the endpoint belongs to: the text of its address before the first ':' (its client); by its
// name in the same way when it has no address. A bridge's endpoint belongs to the bridge's client
// and, within it, to the client of the port it shows again, so that a bridged device's two
// directions pair up with each other alone.
std::string client_part(const DiscoveryEndpoint& endpoint) {
  const std::string& text = endpoint.address.empty() ? endpoint.name : endpoint.address;
  std::string client = text.substr(0, text.find(':'));
  if (!endpoint.bridge.empty()) {
    client += '/' + endpoint.bridged_address.substr(0, endpoint.bridged_address.find(':'));
  }
  return client;
}

// The sources an input attempt for `destination` takes, in index order: those of its client that
// bear its name; failing that, all of its client's; failing that, those of its name elsewhere. A
// direct destination takes no source that shows a direct one again through a bridge, and a
// bridge's destination takes the bridge's sources alone, so that a device is reached on one path.
// `by_name` tells whether the pairing went by the name.
std::vector<DiscoveryEndpoint> partners(const DiscoveryEndpoint& destination,
                                        const std::vector<DiscoveryEndpoint>& sources,
                                        bool& by_name) {
  std::vector<DiscoveryEndpoint> same_client;
  std::vector<DiscoveryEndpoint> same_client_and_name;
  std::vector<DiscoveryEndpoint> same_name;
  const std::string client = client_part(destination);
  const bool bridged = !destination.bridge.empty();
  for (const DiscoveryEndpoint& source : sources) {
    if (source.name.empty()) continue;
    if (bridged ? source.bridge.empty() : !source.same_as.empty()) continue;
    const bool named_alike = source.name == destination.name;
    if (client_part(source) == client) {
      same_client.push_back(source);
      if (named_alike) same_client_and_name.push_back(source);
    } else if (named_alike) {
      same_name.push_back(source);
    }
  }
  by_name = !same_client_and_name.empty() || same_client.empty();
  if (!same_client_and_name.empty()) return same_client_and_name;
  return same_client.empty() ? same_name : same_client;
}

// The wait for an identity reply: the device's own time, and what the MIDI service allows for the
// way back (MidiService::reply_allowance_ms; 0 on the desktop's services).
std::uint32_t identity_reply_wait_ms() {
  return kIdentityReplyTimeoutMs + host::midi().reply_allowance_ms();
}

// Every service searched, as the user knows them, joined: "the ALSA sequencer, JACK ...".
std::string searched_services() {
  std::string joined;
  for (const std::string& service : host::midi().services()) {
    joined += (joined.empty() ? "" : ", ") + service;
  }
  return joined;
}

// Why nothing was found, for the user.
void report_not_found(int candidates) {
  const std::string searched = searched_services();
  if (searched.empty()) {
    ReportFailure(FailureKind::kNoDevice,
                  "no KLT50 found: no MIDI service is running (neither an ALSA sequencer nor a "
                  "JACK server)");
    return;
  }
  const std::string port =
      discovery_port[0] != '\0' ? std::string(" named or at \"") + discovery_port + "\"" : "";
  const std::string waited =
      discovery_wait_seconds > 0
          ? ", and none appeared that did within " + std::to_string(discovery_wait_seconds) + " s"
          : "";
  if (candidates == 0) {
    ReportFailure(FailureKind::kNoDevice,
                  "no KLT50 found: no MIDI destination%s with a source to pair it with%s "
                  "(searched %s)",
                  port.c_str(), waited.c_str(), searched.c_str());
    return;
  }
  ReportFailure(FailureKind::kNoDevice,
                "no KLT50 found: %d candidate%s%s tried, none answered the identity query within "
                "%u ms%s (searched %s)",
                candidates, candidates == 1 ? "" : "s", port.c_str(), identity_reply_wait_ms(),
                waited.c_str(), searched.c_str());
}

// Which path the search takes to each port that a bridge shows, and why.
void trace_paths(const std::vector<DiscoveryEndpoint>& destinations,
                 const std::vector<DiscoveryCandidate>& plan) {
  const auto planned = [&](const DiscoveryEndpoint& endpoint) {
    return std::any_of(plan.begin(), plan.end(), [&](const DiscoveryCandidate& candidate) {
      return candidate.destination.endpoint == endpoint.endpoint &&
             candidate.destination.address == endpoint.address;
    });
  };
  for (const DiscoveryEndpoint& destination : destinations) {
    if (destination.bridge.empty() || destination.name.empty()) continue;
    const char* name = destination.name.c_str();
    const char* address = destination.address.c_str();
    const char* bridge = destination.bridge.c_str();
    if (!planned(destination)) {
      if (!destination.same_as.empty()) {
        TraceLine(
            "paths: \"%s\" [%s] is the port at [%s] again, through the bridge \"%s\": left "
            "out, the direct path is taken",
            name, address, destination.same_as.c_str(), bridge);
      }
      continue;
    }
    const std::string to = destination.bridged_address.empty()
                               ? std::string()
                               : " to the port at [" + destination.bridged_address + "]";
    TraceLine("paths: \"%s\" [%s] goes through the bridge \"%s\"%s: taken, %s", name, address,
              bridge, to.c_str(),
              destination.same_as.empty() ? "the only path listed to it"
                                          : "asked for by its address (--port)");
  }
}

}  // namespace

std::vector<DiscoveryCandidate> PlanDiscovery(
    const std::vector<DiscoveryEndpoint>& listed_destinations,
    const std::vector<DiscoveryEndpoint>& listed_sources, const char* port) {
  std::vector<DiscoveryEndpoint> destinations = listed_destinations;
  std::vector<DiscoveryEndpoint> sources = listed_sources;
  MarkBridgedPaths(destinations);
  MarkBridgedPaths(sources);
  std::vector<DiscoveryCandidate> by_name;
  std::vector<DiscoveryCandidate> by_client;
  const bool chosen = port != nullptr && port[0] != '\0';
  for (const DiscoveryEndpoint& destination : destinations) {
    if (destination.name.empty()) continue;
    if (chosen && destination.name != port && destination.address != port) continue;
    // A bridge's path to a port that is listed directly is taken only when asked for by address.
    if (!destination.same_as.empty() && !(chosen && destination.address == port)) continue;
    bool named = false;
    std::vector<DiscoveryEndpoint> found = partners(destination, sources, named);
    if (found.empty()) continue;
    std::vector<DiscoveryEndpoint> other_paths;
    for (const DiscoveryEndpoint& other : destinations) {
      if (destination.bridge.empty() && !other.same_as.empty() &&
          other.same_as == destination.address) {
        other_paths.push_back(other);
      }
    }
    (named ? by_name : by_client)
        .push_back({destination, std::move(found), std::move(other_paths)});
  }
  by_name.insert(by_name.end(), std::make_move_iterator(by_client.begin()),
                 std::make_move_iterator(by_client.end()));
  return by_name;
}

std::vector<DiscoveryCandidate> ListDiscoveryCandidates(
    std::vector<DiscoveryEndpoint>* destinations, std::vector<DiscoveryEndpoint>* sources) {
  host::MidiService& midi = host::midi();
  const std::uint32_t start = GetTickCount();
  // Counted once, before any port is opened, and in this order.
  const std::int32_t destination_count = midi.number_of_destinations();
  const std::int32_t source_count = midi.number_of_sources();
  *destinations = read_endpoints(destination_count, &host::MidiService::destination);
  *sources = read_endpoints(source_count, &host::MidiService::source);
  MarkBridgedPaths(*destinations);
  MarkBridgedPaths(*sources);
  std::vector<DiscoveryCandidate> plan = PlanDiscovery(*destinations, *sources, discovery_port);
  const auto bridged = [](const std::vector<DiscoveryEndpoint>& endpoints) {
    return std::count_if(endpoints.begin(), endpoints.end(),
                         [](const DiscoveryEndpoint& e) { return !e.bridge.empty(); });
  };
  TraceLine(
      "discovery: %d destinations and %d sources listed (%d and %d through a bridge), "
      "%zu candidates, in %u ms",
      destination_count, source_count, static_cast<int>(bridged(*destinations)),
      static_cast<int>(bridged(*sources)), plan.size(), GetTickCount() - start);
  trace_paths(*destinations, plan);
  return plan;
}

std::uint8_t QueryCandidate(const DiscoveryCandidate& candidate, DiscoveryEndpoint* answered) {
  const DiscoveryEndpoint& destination = candidate.destination;
  copy_text(midi_device_name, sizeof midi_device_name, destination.name.c_str());
  copy_text(midi_device_address, sizeof midi_device_address, destination.address.c_str());
  if (!StartMidiOutput()) {
    TraceLine("candidate: the output \"%s\" [%s] cannot be opened", destination.name.c_str(),
              destination.address.c_str());
    return 0;
  }
  for (const DiscoveryEndpoint& source : candidate.sources) {
    copy_text(midi_device_name, sizeof midi_device_name, source.name.c_str());
    copy_text(midi_device_address, sizeof midi_device_address, source.address.c_str());
    if (!StartMidiInput()) {
      TraceLine("candidate: the input \"%s\" [%s] cannot be opened", source.name.c_str(),
                source.address.c_str());
      continue;
    }
    send_midi_message(FindDeviceString, static_cast<std::int32_t>(wire::kIdentityQueryLength));
    const std::uint32_t wait_ms = identity_reply_wait_ms();
    const std::uint8_t version = WaitMIDIReplyHWVersion(wait_ms);
    if (version != 0) {
      TraceLine("candidate: out \"%s\" [%s] in \"%s\" [%s]: hardware version %u",
                destination.name.c_str(), destination.address.c_str(), source.name.c_str(),
                source.address.c_str(), version);
      if (answered != nullptr) *answered = source;
      return version;
    }
    StopMidiInput();
    if (MidiDeviceGone()) {
      TraceLine("candidate: out \"%s\" [%s] in \"%s\" [%s]: went away while queried",
                destination.name.c_str(), destination.address.c_str(), source.name.c_str(),
                source.address.c_str());
      break;
    }
    TraceLine("candidate: out \"%s\" [%s] in \"%s\" [%s]: no identity reply within %u ms",
              destination.name.c_str(), destination.address.c_str(), source.name.c_str(),
              source.address.c_str(), wait_ms);
  }
  StopMidiOutput();
  return 0;
}

// The extent of the search (PlanDiscovery). Every query costs about 100 ms, so there is one query
// per candidate pair, never one for every destination with every source:
//  1. Every destination (up to the destination count) is a candidate of its own, even when its
//     name repeats: two devices of one kind bear one name and differ only in their addresses, and
//     the Start operations open each by its name and its address. Missing and unnamed endpoints
//     are skipped.
//  2. A destination is paired with the sources of its client (the address before the first ':')
//     that bear its name (a device on the ALSA sequencer, whose port is both, under one name and
//     one address); failing those, with every source of its client (a device whose input and
//     output differ in name); failing those, with the sources of its name elsewhere.
//  3. The destinations paired by name are tried first, in index order, then those paired by their
//     client alone.
//  4. The input is opened only on a source that exists, so a destination without any source (a
//     software synthesizer) costs nothing and raises no alert.
//  5. With discovery_port set, only the candidates of destinations bearing that name, or at that
//     address, are tried.
//  6. A device seen twice, directly and through a bridge that shows the direct service's ports
//     again (MarkBridgedPaths), is one candidate: the direct path's. The bridge's path is tried
//     only when it is the only one listed to the port, or when discovery_port is its address; its
//     destination is then paired with the bridge's sources alone.
std::uint8_t FindMIDIPorts() {
  // The settings file named after the title at entry (normally the program's own).
  char settings_path[kTextBufferSize];
  settings_path_for(app_title, settings_path);

  std::vector<DiscoveryEndpoint> destinations;
  std::vector<DiscoveryEndpoint> sources;
  const std::vector<DiscoveryCandidate> plan = ListDiscoveryCandidates(&destinations, &sources);
  std::uint8_t version = 0;
  std::vector<MIDIEndpointRef> tried;
  for (const DiscoveryCandidate& candidate : plan) {
    if (host::interrupt_requested()) break;
    tried.push_back(candidate.destination.endpoint);
    version = QueryCandidate(candidate);
    if (version != 0) break;
  }
  if (version == 0 && discovery_wait_seconds > 0 && !host::interrupt_requested()) {
    version = WaitForNewDevice(tried);
  }
  if (version == 0 && host::interrupt_requested()) {
    ReportFailure(FailureKind::kCancelled, "interrupted while looking for the KLT50");
    return 0;
  }
  if (version == 0) {
    NotFoundAlert(static_cast<int>(plan.size()));
    return 0;
  }
  read_settings_file(settings_path);
  return version;
}

void NotFoundAlert(int candidates) {
  report_not_found(candidates);
  MessageBox(0, kNotFoundText, app_title, MB_ICONASTERISK);
}

std::string EndpointText(const DiscoveryEndpoint& endpoint) {
  std::string text = mac_roman_to_utf8(endpoint.name);
  if (!endpoint.address.empty()) text += " [" + mac_roman_to_utf8(endpoint.address) + "]";
  return text;
}

std::vector<FoundDevice> FindAllMIDIDevices() {
  std::vector<FoundDevice> found;
  std::vector<DiscoveryEndpoint> destinations;
  std::vector<DiscoveryEndpoint> sources;
  std::vector<DiscoveryCandidate> plan = ListDiscoveryCandidates(&destinations, &sources);
  std::vector<MIDIEndpointRef> tried;
  for (const DiscoveryCandidate& candidate : plan) {
    if (host::interrupt_requested()) return {};
    tried.push_back(candidate.destination.endpoint);
    FoundDevice device{candidate.destination, {}, 0};
    device.hardware_version = QueryCandidate(candidate, &device.source);
    if (device.hardware_version == 0) continue;
    StopMidiInput();
    StopMidiOutput();
    found.push_back(std::move(device));
  }
  if (!found.empty() || discovery_wait_seconds == 0 || host::interrupt_requested()) return found;
  // None yet: the first that appears starts the updates of all that answer then.
  if (WaitForNewDevice(tried) == 0) return {};
  StopMidiInput();
  StopMidiOutput();
  const std::uint32_t waited = discovery_wait_seconds;
  discovery_wait_seconds = 0;  // one wait only
  found = FindAllMIDIDevices();
  discovery_wait_seconds = waited;
  return found;
}

bool OpenFoundDevice(const FoundDevice& device) {
  char settings_path[kTextBufferSize];
  settings_path_for(app_title, settings_path);
  host::MidiService& midi = host::midi();
  if (midi.endpoint_gone(device.destination.endpoint) ||
      midi.endpoint_gone(device.source.endpoint)) {
    return false;
  }
  copy_text(midi_device_name, sizeof midi_device_name, device.destination.name.c_str());
  copy_text(midi_device_address, sizeof midi_device_address, device.destination.address.c_str());
  if (!StartMidiOutput()) return false;
  copy_text(midi_device_name, sizeof midi_device_name, device.source.name.c_str());
  copy_text(midi_device_address, sizeof midi_device_address, device.source.address.c_str());
  if (!StartMidiInput()) {
    StopMidiOutput();
    return false;
  }
  read_settings_file(settings_path);
  return true;
}
