// What device discovery costs on a private JACK server with silent endpoints before the device:
// each silent candidate costs the identity query's send and its 100 ms reply wait.
//
//   discovery_cost [SILENT_ENDPOINTS [RUNS]]     (defaults: 10 and 3)
//
// The device is the klt50-emulator program when it is built, otherwise a client in this program
// that answers the identity query like a KLT50.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "host/host.h"
#include "host/midi/jack/jack_service.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "tests/support/background_program.h"
#include "tests/support/private_jack_server.h"
#include "tests/support/test_jack_client.h"

namespace {

#ifdef KLT50_EMULATOR_PATH
constexpr const char* kEmulatorPath = KLT50_EMULATOR_PATH;
#else
constexpr const char* kEmulatorPath = "";
#endif
constexpr int kDefaultSilent = 10;
constexpr int kDefaultRuns = 3;
// The version the device is told to report. A run counts as finding the device only when
// FindMIDIPorts returns exactly this value.
constexpr std::uint8_t kDeviceVersion = 2;

// Reads the positional integer at index, or gives fallback when there are not enough arguments.
// atoi gives 0 for text that is not a number.
int argument(int argc, char** argv, int index, int fallback) {
  return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int silent_count = argument(argc, argv, 1, kDefaultSilent);
  const int runs = argument(argc, argv, 2, kDefaultRuns);

  testsupport::PrivateJackServer server(testsupport::PrivateJackServer::kDefaultPeriodFrames,
                                        "klt50-cost");
  if (!server.running()) {
    std::fprintf(stderr, "discovery_cost: %s\n", server.error().c_str());
    return 1;
  }
  // Every silent client gets default Options, unlike the device client below, which is given ports
  // and a reply. Each silent client gets a distinct name: Silent0, Silent1, and so on.
  std::vector<std::unique_ptr<testsupport::TestJackClient>> silent;
  for (int i = 0; i < silent_count; ++i) {
    silent.push_back(std::make_unique<testsupport::TestJackClient>(
        server.name(), "Silent" + std::to_string(i), testsupport::TestJackClient::Options{}));
  }

  std::unique_ptr<testsupport::BackgroundProgram> emulator;
  std::unique_ptr<testsupport::TestJackClient> stand_in;
  // The emulator runs only when a path was built in and the file is executable. Otherwise this
  // program registers a client named KLT50 with ports "in" and "out", whose reply carries
  // kDeviceVersion before the closing F7.
  if (kEmulatorPath[0] != '\0' && access(kEmulatorPath, X_OK) == 0) {
    emulator = std::make_unique<testsupport::BackgroundProgram>(
        kEmulatorPath, std::vector<std::string>{"--jack", "--server", server.name(), "--hw-version",
                                                std::to_string(kDeviceVersion)});
    // Discovery must not start before the emulator's ports exist, so main waits for its "ready"
    // line and gives up with status 1 if it never comes.
    if (!emulator->wait_for_line("ready")) {
      std::fprintf(stderr, "discovery_cost: klt50-emulator did not get ready\n");
      return 1;
    }
  } else {
    stand_in = std::make_unique<testsupport::TestJackClient>(
        server.name(), "KLT50",
        testsupport::TestJackClient::Options{
            {"in"}, {"out"}, {0xF0, 0x00, 0x01, kDeviceVersion, 0xF7}});
  }

  auto service = host::open_jack_service(server.name().c_str());
  if (!service) {
    std::fprintf(stderr, "discovery_cost: no JACK service\n");
    return 1;
  }
  host::SteadyClock clock;
  host::ScriptedUi ui;
  // installed takes the clock, the scripted UI and the JACK service, and it lives for the whole of
  // main, so every MIDI call below runs with it in place.
  host::Installed installed(&clock, &ui, service.get());
  copy_text(app_path, sizeof app_path, "/nonexistent/");
  if (!StartMidiClient()) return 1;

  std::printf("discovery with %d silent endpoints and the device (%s), %d runs:\n", silent_count,
              emulator ? "klt50-emulator" : "stand-in client", runs);
  double total_ms = 0;
  int found = 0;
  for (int run = 0; run < runs; ++run) {
    copy_text(app_title, sizeof app_title, "KLT50 Programmer");
    // Only FindMIDIPorts is timed. Stopping input and output afterwards falls outside the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t version = FindMIDIPorts();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Input and output are stopped after every run, so each run discovers from the same starting
    // state.
    StopMidiInput();
    StopMidiOutput();
    total_ms += ms;
    found += version == kDeviceVersion ? 1 : 0;
    std::printf("  run %d: %.1f ms, hardware version %d\n", run + 1, ms, version);
  }
  // Example: three runs of 1010, 1020 and 1030 ms give a mean of 1020 ms. With 10 silent endpoints
  // that is 102 ms per endpoint, close to the 100 ms reply wait each one costs.
  const double mean = total_ms / runs;
  std::printf("mean %.1f ms; %.1f ms per silent endpoint; device found in %d of %d runs\n", mean,
              silent_count > 0 ? mean / silent_count : 0.0, found, runs);
  StopMidiClient();
  // The emulator gets SIGTERM and is waited for. The clients owned by unique_ptrs are destroyed as
  // main returns.
  if (emulator) {
    emulator->signal(SIGTERM);
    emulator->finish();
  }
  // The exit status is 0 only when every run found the device at kDeviceVersion.
  return found == runs ? 0 : 1;
}
