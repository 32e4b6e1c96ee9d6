// The program with its options: the trace, the port and image choices, the list or the run.
#include "app/program.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "host/host.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/report.h"
#include "platform/trace.h"

namespace {

// Endpoints whose name is empty stay in the list as a skipped line, so the count shown matches
// what discovery saw.
void print_endpoints(std::FILE* out, const char* heading,
                     const std::vector<DiscoveryEndpoint>& endpoints) {
  std::fprintf(out, "%s\n", heading);
  if (endpoints.empty()) std::fprintf(out, "  (none)\n");
  for (const DiscoveryEndpoint& endpoint : endpoints) {
    if (endpoint.name.empty()) {
      std::fprintf(out, "  (no name the program can read: skipped)\n");
    } else {
      std::fprintf(out, "  %s%s\n", EndpointText(endpoint).c_str(), PathNote(endpoint).c_str());
    }
  }
}

// The separator goes before a part only when the text so far is not empty: {"a", "b"} with ", "
// gives "a, b".
std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string text;
  for (const std::string& part : texts) text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string joined(const std::vector<DiscoveryEndpoint>& endpoints, const char* separator) {
  std::vector<std::string> texts;
  for (const DiscoveryEndpoint& endpoint : endpoints) texts.push_back(EndpointText(endpoint));
  return joined(texts, separator);
}

}  // namespace

int ListMidiPorts(std::FILE* out) {
  if (!StartMidiClient()) {
    ReportFailure(FailureKind::kNoMidiClient, "the MIDI client could not be created");
    PrintFailureReason();
    return kExitNoDevice;
  }
  const std::vector<std::string> services = host::midi().services();
  std::fprintf(out, "MIDI services: %s\n",
               services.empty() ? "none is running (neither an ALSA sequencer nor a JACK server)"
                                : joined(services, ", ").c_str());

  std::vector<DiscoveryEndpoint> destinations;
  std::vector<DiscoveryEndpoint> sources;
  // Fills both endpoint lists and returns the candidates in the order discovery would try them.
  const std::vector<DiscoveryCandidate> plan = ListDiscoveryCandidates(&destinations, &sources);
  print_endpoints(out, "Destinations (the program sends to them):", destinations);
  print_endpoints(out, "Sources (the program listens to them):", sources);
  std::fprintf(out, "Candidates, in the order discovery tries them (destination -> sources):\n");
  if (plan.empty()) std::fprintf(out, "  (none)\n");
  for (const DiscoveryCandidate& candidate : plan) {
    std::fprintf(out, "  %s -> %s%s\n", EndpointText(candidate.destination).c_str(),
                 joined(candidate.sources, ", ").c_str(), OtherPathsNote(candidate).c_str());
  }

  bool answered = false;
  if (!plan.empty()) std::fprintf(out, "Identity query:\n");
  for (const DiscoveryCandidate& candidate : plan) {
    // An interrupt is checked before each query; the candidates left over are not queried.
    if (host::interrupt_requested()) break;
    // Flushing shows the lines written so far before the query waits for an answer.
    std::fflush(out);
    const std::uint8_t version = QueryCandidate(candidate);
    const std::string name = EndpointText(candidate.destination);
    // A version of 0 counts as no answer.
    if (version != 0) {
      std::fprintf(out, "  %s: hardware version %u\n", name.c_str(), version);
      answered = true;
      StopMidiInput();
      StopMidiOutput();
    } else {
      std::fprintf(out, "  %s: no answer within 100 ms\n", name.c_str());
    }
  }
  // The client is stopped on every path past its start, an interrupted one included.
  StopMidiClient();
  // An interrupt outranks any answer: the status is kExitCancelled even when a device had
  // answered.
  if (host::interrupt_requested()) {
    TraceLine("outcome: interrupted");
    return kExitCancelled;
  }
  TraceLine("outcome: %s", answered ? "a device answered" : "no device answered");
  return answered ? kExitUpdated : kExitNoDevice;
}

int ProgramMain(const ProgramOptions& options) {
  // The trace is opened before anything else so that the list or the run is traced; a trace that
  // cannot be opened ends with the usage status, and errno comes from that failed open.
  if (!options.trace.empty() && !OpenTrace(options.trace.c_str())) {
    std::fprintf(stderr, "klt50-programmer: --trace: cannot write %s: %s\n", options.trace.c_str(),
                 std::strerror(errno));
    return kExitUsage;
  }
  // Both were checked when the options were read.
  if (!options.port.empty()) {
    utf8_to_mac_roman(options.port, discovery_port, sizeof discovery_port);
  }
  // Copied even when empty, which clears any earlier override.
  copy_text(image_override, sizeof image_override, options.image.c_str());
  update_all_devices = options.all;
  discovery_wait_seconds = options.wait_seconds;

  int status = kExitUpdated;
  if (options.list) {
    status = ListMidiPorts(stdout);
  } else {
    // The bool is not used: RunStatus tells a cancel and a missing device apart, which true or
    // false cannot.
    RunApplication();
    status = RunStatus();
  }
  // The trace is closed after either branch, before the status is returned.
  CloseTrace();
  return status;
}
