// What device discovery costs on a private JACK server with silent endpoints before the device:
// each silent candidate costs the identity query's send and its 100 ms reply wait.
//
//   klt50-discovery-cost [SILENT_ENDPOINTS [RUNS]]     (defaults: 10 and 3)
//
// The device is the klt50-emulator program when it is built, otherwise a client in this program
// that answers the identity query like a KLT50.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/midi/forwarding_service.h"
#include "host/midi/jack/jack_service.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/shell.h"
#include "tests/support/background_program.h"
#include "tests/support/private_jack_server.h"
#include "tests/support/test_jack_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passes every call on to the JACK service and adds up the time each kind of call takes.
class TimedService final : public host::ForwardingMidiService {
 public:
  // Keeps its own reference to the wrapped service, so that each override below calls it directly
  // inside timed() and the time measured is that call's alone.
  explicit TimedService(host::MidiService& inner) : ForwardingMidiService(inner), inner_(inner) {}

  // Running totals for one call name: how many calls were made and their summed wall time in
  // milliseconds.
  struct Total {
    int calls = 0;
    double ms = 0;
  };
  // Runs the call, measures it with the steady clock and adds the time to the entry for `name`,
  // which the map creates on first use. The call's result is stored before it is returned, so a
  // call must return a value; the void overrides' lambdas return 0 for this reason.
  template <typename Call>
  auto timed(const std::string& name, Call call) {
    const auto start = Clock::now();
    auto result = call();
    Total& total = totals_[name];
    ++total.calls;
    total.ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result;
  }

  // Prints one line per call name in the map's alphabetical order. An entry exists only after
  // timed() has counted a call, so the division never sees zero calls; for example, 3 calls taking
  // 300.0 ms print 100.00 ms each.
  void print() const {
    for (const auto& [name, entry] : totals_) {
      std::printf("  %-24s %4d calls, %8.1f ms, %6.2f ms each\n", name.c_str(), entry.calls,
                  entry.ms, entry.ms / entry.calls);
    }
  }

  host::MidiHandle create_client(const char* name) override {
    return timed("create_client", [&] { return inner_.create_client(name); });
  }
  void dispose_client(host::MidiHandle client) override {
    timed("dispose_client", [&] {
      inner_.dispose_client(client);
      return 0;
    });
  }
  host::MidiHandle create_output_port(host::MidiHandle client, const char* name) override {
    return timed("create_output_port", [&] { return inner_.create_output_port(client, name); });
  }
  host::MidiHandle create_input_port(host::MidiHandle client, const char* name,
                                     host::MIDIReadProc read_proc, void* ref_con) override {
    return timed("create_input_port",
                 [&] { return inner_.create_input_port(client, name, read_proc, ref_con); });
  }
  void dispose_port(host::MidiHandle port) override {
    timed("dispose_port", [&] {
      inner_.dispose_port(port);
      return 0;
    });
  }
  std::int32_t number_of_destinations() override {
    return timed("number_of_destinations", [&] { return inner_.number_of_destinations(); });
  }
  std::int32_t number_of_sources() override {
    return timed("number_of_sources", [&] { return inner_.number_of_sources(); });
  }
  bool connect_source(host::MidiHandle port, host::MidiHandle source) override {
    return timed("connect_source", [&] { return inner_.connect_source(port, source); });
  }
  bool connect_destination(host::MidiHandle port, host::MidiHandle destination) override {
    return timed("connect_destination",
                 [&] { return inner_.connect_destination(port, destination); });
  }
  void disconnect_source(host::MidiHandle port, host::MidiHandle source) override {
    timed("disconnect_source", [&] {
      inner_.disconnect_source(port, source);
      return 0;
    });
  }
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    return timed("send_sysex", [&] { return inner_.send_sysex(port, request); });
  }

 private:
  host::MidiService& inner_;
  std::map<std::string, Total> totals_;
};

#ifdef KLT50_EMULATOR_PATH
// An empty path means no emulator was built; main checks the first character before trying to run
// it.
constexpr const char* kEmulatorPath = KLT50_EMULATOR_PATH;
#else
constexpr const char* kEmulatorPath = "";
#endif
constexpr int kDefaultSilent = 10;
constexpr int kDefaultRuns = 3;
constexpr std::uint8_t kDeviceVersion = 2;

// std::atoi gives 0 for text that is not a number, and the result is not range-checked.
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
    std::fprintf(stderr, "klt50-discovery-cost: %s\n", server.error().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<testsupport::TestJackClient>> silent;
  for (int i = 0; i < silent_count; ++i) {
    silent.push_back(std::make_unique<testsupport::TestJackClient>(
        server.name(), "Silent" + std::to_string(i), testsupport::TestJackClient::Options{}));
  }

  std::unique_ptr<testsupport::BackgroundProgram> emulator;
  std::unique_ptr<testsupport::TestJackClient> stand_in;
  if (kEmulatorPath[0] != '\0' && access(kEmulatorPath, X_OK) == 0) {
    emulator = std::make_unique<testsupport::BackgroundProgram>(
        kEmulatorPath, std::vector<std::string>{"--jack", "--server", server.name(), "--hw-version",
                                                std::to_string(kDeviceVersion)});
    // Discovery must not start before the emulator's client is on the server, so the program waits
    // for its "ready" line and gives up without it.
    if (!emulator->wait_for_line("ready")) {
      std::fprintf(stderr, "klt50-discovery-cost: klt50-emulator did not get ready\n");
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
    std::fprintf(stderr, "klt50-discovery-cost: no JACK service\n");
    return 1;
  }
  host::SteadyClock clock;
  host::ScriptedUi ui;
  // The timing wrapper sits between the host and the JACK service, so every service call the
  // discovery makes is counted in the totals.
  TimedService timed(*service);
  host::Installed installed(&clock, &ui, &timed);
  copy_text(app_path, sizeof app_path, "/nonexistent/");
  if (!StartMidiClient()) return 1;

  std::printf("discovery with %d silent endpoints and the device (%s), %d runs:\n", silent_count,
              emulator ? "klt50-emulator" : "stand-in client", runs);
  double total_ms = 0;
  int found = 0;
  for (int run = 0; run < runs; ++run) {
    copy_text(app_title, sizeof app_title, "KLT50 Programmer");
    const auto start = std::chrono::steady_clock::now();
    // Only FindMIDIPorts is inside the run's time. The two stops that follow fall outside it, but
    // their service calls still add to the per-call totals.
    const std::uint8_t version = FindMIDIPorts();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    StopMidiInput();
    StopMidiOutput();
    total_ms += ms;
    found += version == kDeviceVersion ? 1 : 0;
    std::printf("  run %d: %.1f ms, hardware version %d\n", run + 1, ms, version);
  }
  const double mean = total_ms / runs;
  std::printf("time in the service's calls, all runs:\n");
  timed.print();
  // The per-endpoint figure spreads the whole mean over the silent endpoints: a 1050.0 ms mean
  // with 10 of them prints 105.0 ms. With no silent endpoints it prints 0.0 instead of dividing by
  // zero.
  std::printf("mean %.1f ms; %.1f ms per silent endpoint; device found in %d of %d runs\n", mean,
              silent_count > 0 ? mean / silent_count : 0.0, found, runs);
  StopMidiClient();
  // The emulator is sent SIGTERM and then waited for, so it ends before the private server is torn
  // down.
  if (emulator) {
    emulator->signal(SIGTERM);
    emulator->finish();
  }
  // The exit status is 0 only when every run found the device at the expected version.
  return found == runs ? 0 : 1;
}
