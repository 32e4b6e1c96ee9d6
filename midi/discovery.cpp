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

namespace {

constexpr std::uint32_t kIdentityReplyTimeoutMs = 100;
constexpr const char* kNotFoundText =
    "No KLT50 active on your system.\r\n\r\n"
    "Please check that your KLT50 is connected and powered on.";

using EndpointAt = MIDIEndpointRef (host::MidiService::*)(std::int32_t);

// The names of the first `count` endpoints of a kind, in index order; "" for an endpoint that is
// missing or unnamed.
std::vector<std::string> read_names(std::int32_t count, EndpointAt endpoint_at) {
  std::vector<std::string> names;
  host::MidiService& midi = host::midi();
  for (std::int32_t index = 0; index < count; ++index) {
    char name[kEndpointNameSize];
    ReadEndpointName((midi.*endpoint_at)(index), name);
    names.emplace_back(name);
  }
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The text before the first ':'; a name without one is its own client part.
std::string client_part(const std::string& name) {
  return name.substr(0, name.find(':'));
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
      discovery_port[0] != '\0' ? std::string(" named \"") + discovery_port + "\"" : "";
  if (candidates == 0) {
    ReportFailure(FailureKind::kNoDevice,
                  "no KLT50 found: no MIDI destination%s with a source to pair it with (searched "
                  "%s)",
                  port.c_str(), searched.c_str());
    return;
  }
  ReportFailure(FailureKind::kNoDevice,
                "no KLT50 found: %d candidate%s%s tried, none answered the identity query within "
                "%u ms (searched %s)",
                candidates, candidates == 1 ? "" : "s", port.c_str(), kIdentityReplyTimeoutMs,
                searched.c_str());
}

}  // namespace

std::vector<DiscoveryCandidate> PlanDiscovery(const std::vector<std::string>& destinations,
                                              const std::vector<std::string>& sources,
                                              const char* port) {
  std::vector<DiscoveryCandidate> plan;
  std::vector<std::string> tried;
  std::vector<std::string> unpaired_destinations;
  for (const std::string& destination : destinations) {
    if (destination.empty() || contains(tried, destination)) continue;
    tried.push_back(destination);
    if (!contains(sources, destination)) {
      unpaired_destinations.push_back(destination);
      continue;
    }
    plan.push_back({destination, {destination}});
  }

  std::vector<std::string> unpaired_sources;
  for (const std::string& source : sources) {
    if (source.empty() || contains(destinations, source) || contains(unpaired_sources, source)) {
      continue;
    }
    unpaired_sources.push_back(source);
  }
  for (const std::string& destination : unpaired_destinations) {
    std::vector<std::string> partners;
    for (const std::string& source : unpaired_sources) {
      if (client_part(source) == client_part(destination)) partners.push_back(source);
    }
    if (!partners.empty()) plan.push_back({destination, partners});
  }

  if (port != nullptr && port[0] != '\0') {
    std::erase_if(plan, [port](const DiscoveryCandidate& c) { return c.destination != port; });
  }
  return plan;
}

std::vector<DiscoveryCandidate> ListDiscoveryCandidates(std::vector<std::string>* destinations,
                                                        std::vector<std::string>* sources) {
  host::MidiService& midi = host::midi();
  // Counted once, before any port is opened, and in this order.
  const std::int32_t destination_count = midi.number_of_destinations();
  const std::int32_t source_count = midi.number_of_sources();
  *destinations = read_names(destination_count, &host::MidiService::destination);
  *sources = read_names(source_count, &host::MidiService::source);
  return PlanDiscovery(*destinations, *sources, discovery_port);
}

std::uint8_t QueryCandidate(const DiscoveryCandidate& candidate) {
  copy_text(midi_device_name, sizeof midi_device_name, candidate.destination.c_str());
  if (!StartMidiOutput()) {
    TraceLine("candidate: the output \"%s\" cannot be opened", candidate.destination.c_str());
    return 0;
  }
  for (const std::string& source : candidate.sources) {
    copy_text(midi_device_name, sizeof midi_device_name, source.c_str());
    if (!StartMidiInput()) {
      TraceLine("candidate: the input \"%s\" cannot be opened", source.c_str());
      continue;
    }
    send_midi_message(FindDeviceString, static_cast<std::int32_t>(wire::kIdentityQueryLength));
    const std::uint8_t version = WaitMIDIReplyHWVersion(kIdentityReplyTimeoutMs);
    if (version != 0) {
      TraceLine("candidate: out \"%s\" in \"%s\": hardware version %u",
                candidate.destination.c_str(), source.c_str(), version);
      return version;
    }
    TraceLine("candidate: out \"%s\" in \"%s\": no identity reply within %u ms",
              candidate.destination.c_str(), source.c_str(), kIdentityReplyTimeoutMs);
    StopMidiInput();
  }
  StopMidiOutput();
  return 0;
}

// The extent of the search (PlanDiscovery). Every query costs about 100 ms, so there is one query
// per candidate pair, never one for every destination with every source:
//  1. Every destination (up to the destination count) is a candidate, once per name: a second
//     destination bearing a name already tried would open the first again, since a Start always
//     opens the lowest index bearing the name. Missing and unnamed endpoints are skipped.
//  2. A destination whose name a source bears too (a device on the ALSA sequencer, whose port is
//     both) gets one input attempt, under that name.
//  3. After those, each destination without such a source gets one attempt for each source that
//     has no same-named destination and shares the destination's client part (the text before
//     the first ':'). This pairs a device whose input and output differ in name, as JACK ports do
//     ("KLT50:in", "KLT50:out").
//  4. The input is opened only under a name that a source bears, so a destination without any
//     source (a software synthesizer) costs nothing and raises no alert.
//  5. With discovery_port set, only the candidates of destinations bearing that name are tried.
std::uint8_t FindMIDIPorts() {
  // The settings file named after the title at entry (normally the program's own).
  char settings_path[kTextBufferSize];
  settings_path_for(app_title, settings_path);

  std::vector<std::string> destinations;
  std::vector<std::string> sources;
  const std::vector<DiscoveryCandidate> plan = ListDiscoveryCandidates(&destinations, &sources);
  std::uint8_t version = 0;
  for (const DiscoveryCandidate& candidate : plan) {
    version = QueryCandidate(candidate);
    if (version != 0) break;
  }
  if (version == 0) {
    report_not_found(static_cast<int>(plan.size()));
    MessageBox(0, kNotFoundText, app_title, MB_ICONASTERISK);
    return 0;
  }
  read_settings_file(settings_path);
  return version;
}
