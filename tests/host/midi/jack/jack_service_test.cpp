// The JACK service on a private server, driven directly.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "tests/host/midi/jack/backend_fixture.h"

namespace backends {
namespace {

using std::chrono::milliseconds;
using testsupport::TestJackClient;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JackServiceOpen, AServerThatDoesNotAnswerGivesNoServiceAndIsNeverStarted) {
  const std::string name = testsupport::unique_server_name("klt50-absent");
  EXPECT_EQ(host::open_jack_service(name.c_str()), nullptr);
  EXPECT_FALSE(testsupport::jack_server_answers(name));
}

// The service's two JACK clients are on the server from create_client to dispose_client alone: the
// output client under the name create_client was given, holding the output ports, and the input
// client under that name with " In", holding the input ports. Without them the service sees no
// endpoints. The connection that open_jack_service makes to ask the server is gone by the time it
// returns.
using JackServiceClient = JackBackendTest;

TEST_F(JackServiceClient, IsOnTheServerUnderTheNameGivenToCreateClientUntilDisposeClient) {
  auto device = add_client("Device");
  jack_status_t status{};
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> observer(
      jack_client_open("Observer", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                       &status, server_->name().c_str()),
      &jack_client_close);
  ASSERT_NE(observer, nullptr);
  const auto on_server = [&](const std::string& name) {
    char* uuid = jack_get_uuid_for_client_name(observer.get(), name.c_str());
    if (uuid == nullptr) return false;
    jack_free(uuid);
    return true;
  };

  EXPECT_FALSE(on_server("klt50-probe"));
  EXPECT_FALSE(on_server("KLT50 Updater"));
  EXPECT_FALSE(on_server("KLT50 Updater In"));
  EXPECT_EQ(service_->number_of_destinations(), 0);
  EXPECT_EQ(service_->number_of_sources(), 0);

  const host::MidiHandle first = service_->create_client("KLT50 Updater");
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(on_server("KLT50 Updater"));
  EXPECT_TRUE(on_server("KLT50 Updater In"));
  EXPECT_NE(destination_named("Device"), 0u);
  Collector collector;
  EXPECT_NE(service_->create_output_port(first, "Vexa Output"), 0u);
  EXPECT_NE(service_->create_input_port(first, "Vexa Input", &Collector::read_proc, &collector),
            0u);
  EXPECT_TRUE(device->port_exists("KLT50 Updater:Vexa Output"));
  EXPECT_TRUE(device->port_exists("KLT50 Updater In:Vexa Input"));
  EXPECT_FALSE(device->port_exists("KLT50 Updater:Vexa Input"));
  EXPECT_FALSE(device->port_exists("KLT50 Updater In:Vexa Output"));

  service_->dispose_client(first);
  EXPECT_FALSE(on_server("KLT50 Updater"));
  EXPECT_FALSE(on_server("KLT50 Updater In"));
  EXPECT_EQ(service_->number_of_destinations(), 0);

  const host::MidiHandle second = service_->create_client("Another Name");
  ASSERT_NE(second, 0u);
  EXPECT_TRUE(on_server("Another Name"));
  EXPECT_TRUE(on_server("Another Name In"));
  EXPECT_NE(destination_named("Device"), 0u);
}

// Other clients hold both names: JACK numbers ours, the other clients' ports are endpoints under
// the names they hold, ours are not, and a message and its reply go through the numbered clients.
TEST_F(JackServiceClient, NamesThatAreTakenAreNumberedAndOurPortsAreNeverEndpoints) {
  const auto answer = sysex_of_length(16, 9);
  auto echo = add_client("MIDI Echo", {{"in"}, {"out"}, answer});
  auto echo_in = add_client("MIDI Echo In");
  const host::MidiHandle client = service_->create_client("MIDI Echo");
  ASSERT_NE(client, 0u);
  Collector collector;
  const host::MidiHandle out = service_->create_output_port(client, "Vexa Output");
  const host::MidiHandle in =
      service_->create_input_port(client, "Vexa Input", &Collector::read_proc, &collector);
  ASSERT_NE(out, 0u);
  ASSERT_NE(in, 0u);
  EXPECT_FALSE(echo->port_exists("MIDI Echo:Vexa Output"));
  EXPECT_FALSE(echo->port_exists("MIDI Echo In:Vexa Input"));

  const std::vector<std::string> others = {"MIDI Echo", "MIDI Echo In"};
  EXPECT_EQ(sorted(destination_names()), others);
  EXPECT_EQ(sorted(source_names()), others);

  ASSERT_TRUE(service_->connect_source(in, source_named("MIDI Echo")));
  const auto frame = sysex_of_length(20, 1);
  host::MIDISysexSendRequest request;
  request.destination = destination_named("MIDI Echo");
  request.data = frame.data();
  request.bytesToSend = static_cast<std::uint32_t>(frame.size());
  const int xruns = xrun_count();
  ASSERT_TRUE(service_->send_sysex(out, &request));
  ASSERT_TRUE(eventually([&] { return request.complete.load(); }));
  const bool answered = eventually([&] { return collector.length.load() >= answer.size(); });
  SKIP_IF_XRUNS_SPOILED(answered && collector.received() == answer, xruns);
  EXPECT_EQ(collector.received(), answer);
  service_->dispose_client(client);
}

class JackService : public JackBackendTest {
 protected:
  void SetUp() override {
    JackBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = service_->create_client("MIDI Echo");
    ASSERT_NE(client_, 0u);
    out_ = service_->create_output_port(client_, "Vexa Output");
    in_ = service_->create_input_port(client_, "Vexa Input", &Collector::read_proc, &collector_);
    ASSERT_NE(out_, 0u);
    ASSERT_NE(in_, 0u);
  }

  // Starts a send of `bytes` to `destination`; the request and bytes must outlive it.
  bool start_send(host::MidiHandle destination, const std::vector<std::uint8_t>& bytes,
                  host::MIDISysexSendRequest& request) {
    request.destination = destination;
    request.data = bytes.data();
    request.bytesToSend = static_cast<std::uint32_t>(bytes.size());
    request.complete.store(false);
    return service_->send_sysex(out_, &request);
  }

  bool send_and_wait(host::MidiHandle destination, const std::vector<std::uint8_t>& bytes) {
    host::MIDISysexSendRequest request;
    if (!start_send(destination, bytes, request)) return false;
    const bool done = eventually([&] { return request.complete.load(); });
    if (!done) service_->cancel_send(&request);
    return done;
  }

  host::MidiHandle client_ = 0;
  host::MidiHandle out_ = 0;
  host::MidiHandle in_ = 0;
  Collector collector_;
};

TEST_F(JackService, ListsOtherClientsMidiPortsWithPairedNamesAndNeverItsOwn) {
  auto device = add_client("Device");
  auto synth = add_client("Synth", {{"left", "right"}, {}, {}});
  auto keys = add_client("Keys", {{}, {"out"}, {}});

  EXPECT_EQ(sorted(destination_names()), (std::vector<std::string>{"Device", "left", "right"}));
  EXPECT_EQ(sorted(source_names()), (std::vector<std::string>{"Device", "Keys"}));

  // A port keeps its handle; a port that comes back after it went gets a new one.
  const host::MidiHandle before = destination_named("Device");
  EXPECT_EQ(destination_named("Device"), before);
  device->close();
  EXPECT_EQ(destination_named("Device"), 0u);
  device = add_client("Device");
  const host::MidiHandle after = destination_named("Device");
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
  EXPECT_NE(after, destination_named("left"));
}

// A bridge's ports as pipewire-jack shows PipeWire's ALSA MIDI bridge: on the client
// "Midi-Bridge", named after the card and the sequencer port, with PipeWire's object path and the
// sequencer's "client:port" as their aliases. The service names them after their sequencer ports
// and tells the address they carry; the full port name stays the address.
TEST_F(JackService, TellsWhatABridgesPortCarriesAndNamesItAfterItsSequencerPort) {
  jack_status_t status{};
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> bridge(
      jack_client_open("Midi-Bridge",
                       static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                       server_->name().c_str()),
      &jack_client_close);
  ASSERT_NE(bridge, nullptr);
  const std::string long_name =
      "KLT Proto KLT50 at usb-dummy_hcd-0-1- high speed:(playback_0) KLT50 MIDI 1";
  struct Listed {
    std::string port;
    const char* object_path;
  };
  for (const Listed& listed : {Listed{long_name, "alsa:seq:default:client_20:playback_0"},
                               Listed{"Midi Through:(playback_0) Midi Through Port-0",
                                      "alsa:seq:default:client_14:playback_0"}}) {
    jack_port_t* port = jack_port_register(bridge.get(), listed.port.c_str(),
                                           JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ASSERT_NE(port, nullptr) << listed.port;
    ASSERT_EQ(jack_port_set_alias(port, listed.object_path), 0);
    ASSERT_EQ(jack_port_set_alias(port, "KLT50:KLT50 MIDI 1"), 0);
  }
  auto device = add_client("Device");

  EXPECT_EQ(sorted(destination_names()),
            (std::vector<std::string>{"Device", "KLT50 MIDI 1", "Midi Through Port-0"}));
  const host::MidiHandle bridged = destination_named("KLT50 MIDI 1");
  host::EndpointBridge told;
  ASSERT_TRUE(service_->endpoint_bridge(bridged, told));
  EXPECT_EQ(told.bridge, "Midi-Bridge");
  EXPECT_EQ(told.address, "20:0");
  EXPECT_EQ(told.name, "KLT50 MIDI 1");
  std::string address;
  ASSERT_TRUE(service_->endpoint_address(bridged, address));
  EXPECT_EQ(address, "Midi-Bridge:" + long_name);
  EXPECT_FALSE(service_->endpoint_bridge(destination_named("Device"), told));
}

TEST_F(JackService, AFrameGoesOutWholeAndTheAnswerArrivesWhole) {
  const auto answer = sysex_of_length(516, 3);
  auto echo = add_client("Echo", {{"in"}, {"out"}, answer});
  service_->connect_source(in_, source_named("Echo"));

  const int xruns = xrun_count();
  const auto frame = sysex_of_length(528, 1);
  ASSERT_TRUE(send_and_wait(destination_named("Echo"), frame));
  const bool arrived = eventually([&] { return collector_.length.load() >= answer.size(); }) &&
                       eventually([&] { return echo->message_count() >= 1; });
  const auto received = collector_.received();
  SKIP_IF_XRUNS_SPOILED(arrived && echo->message_count() == 1 && received.size() == answer.size(),
                        xruns);
  ASSERT_TRUE(arrived);

  EXPECT_EQ(echo->messages()[0], frame);
  EXPECT_EQ(echo->events_per_message()[0], 1);
  EXPECT_EQ(received, answer);
  EXPECT_EQ(collector_.packets.load(), 1);  // one event, one packet
}

TEST_F(JackService, AMessageLargerThanOneCyclesBufferGoesOutInPiecesOverConsecutiveCycles) {
  auto echo = add_client("Echo");
  ASSERT_TRUE(eventually([&] { return echo->max_event_size() > 0; }));
  const std::size_t room = echo->max_event_size();
  const std::size_t length = 2 * room + 100;
  if (length > TestJackClient::kMaxMessageBytes) GTEST_SKIP() << "event room " << room;

  const auto message = sysex_of_length(length, 7);
  const auto copy = message;
  const int xruns = xrun_count();
  ASSERT_TRUE(send_and_wait(destination_named("Echo"), message));
  const bool arrived = eventually([&] { return echo->message_count() >= 1; });
  SKIP_IF_XRUNS_SPOILED(arrived && echo->message_count() == 1 && echo->messages()[0] == copy,
                        xruns);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(echo->message_count(), 1u);
  EXPECT_EQ(echo->messages()[0], copy);
  EXPECT_EQ(echo->events_per_message()[0], 3);
}

TEST_F(JackService, RealTimeAndChannelBytesReachTheReadProcedure) {
  auto keys = add_client("Keys", {{}, {"out"}, {}});
  service_->connect_source(in_, source_named("Keys"));
  const int xruns = xrun_count();
  const std::vector<std::uint8_t> expected = {0xF8, 0x90, 0x3C, 0x40, 0xFE};
  ASSERT_TRUE(keys->send({0xF8}));
  ASSERT_TRUE(keys->send({0x90, 0x3C, 0x40}));
  ASSERT_TRUE(keys->send({0xFE}));
  const bool arrived = eventually([&] { return collector_.length.load() >= 5; });
  SKIP_IF_XRUNS_SPOILED(arrived && collector_.received() == expected, xruns);
  EXPECT_EQ(collector_.received(), expected);

  // Disconnected and released, the source reaches us no more.
  service_->disconnect_source(in_, source_named("Keys"));
  service_->dispose_port(in_);
  ASSERT_TRUE(keys->send({0xF8}));
  ASSERT_TRUE(keys->send({0xF8}));
  EXPECT_EQ(collector_.length.load(), 5u);
}

// A cancelled request is never touched again: each one is freed right after its cancel, so a
// late write by the process thread would be a use after free (seen by the sanitizers).
TEST_F(JackService, ACancelledSendIsNeverTouchedAgain) {
  auto sink = add_client("Sink", {{"in"}, {}, {}});
  const host::MidiHandle destination = destination_named("Sink");
  const auto bytes = sysex_of_length(64, 2);
  int completed_before_cancel = 0;
  for (int i = 0; i < 200; ++i) {
    auto request = std::make_unique<host::MIDISysexSendRequest>();
    auto data = std::make_unique<std::vector<std::uint8_t>>(bytes);
    ASSERT_TRUE(start_send(destination, *data, *request));
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 7)));
    service_->cancel_send(request.get());
    completed_before_cancel += request->complete.load() ? 1 : 0;
  }
  // The service takes sends again afterwards.
  EXPECT_TRUE(send_and_wait(destination, bytes));
  RecordProperty("completed_before_cancel", completed_before_cancel);
}

// Cycles of a long period (43 ms), in which what the test does between a message going out and
// what follows fits well inside one cycle.
class JackServiceLongPeriod : public JackService {
 protected:
  int period_frames() const override { return kLongPeriodFrames; }
};

// A device that answers in the cycle in which a message reaches it: the device reads the message
// in the cycle in which we wrote it, we read the reply in that cycle too, and the next message
// goes out at the start of the next one. One cycle an exchange; our ports on one JACK client made
// a loop with the device's, which JACK broke by handing one way over a cycle late: two.
TEST_F(JackServiceLongPeriod, AnExchangeWithADeviceThatAnswersInItsOwnCycleTakesOneCycle) {
  constexpr std::size_t kExchanges = 10;
  static_assert(kExchanges + 1 <= TestJackClient::kMaxMessages);
  const auto answer = sysex_of_length(20, 6);
  auto device = add_client("Device", {{"in"}, {"out"}, answer});
  ASSERT_TRUE(service_->connect_source(in_, source_named("Device")));
  const auto frame = sysex_of_length(528, 2);
  const int xruns = xrun_count();
  bool answered = true;
  // The first exchange waits for the connections to come into force; the others are counted.
  for (std::size_t i = 0; i <= kExchanges && answered; ++i) {
    const std::size_t before = collector_.length.load();
    answered = send_and_wait(destination_named("Device"), frame) &&
               eventually([&] { return collector_.length.load() >= before + answer.size(); });
  }
  const std::vector<std::uint64_t> cycles = device->arrival_cycles();
  SKIP_IF_XRUNS_SPOILED(answered && cycles.size() == kExchanges + 1, xruns);
  ASSERT_TRUE(answered);
  ASSERT_EQ(cycles.size(), kExchanges + 1);
  // A main thread held up for a whole cycle now and then on a loaded machine costs a cycle; with
  // the loop no exchange took one.
  std::size_t one_cycle = 0;
  std::string gaps;
  for (std::size_t i = 1; i < cycles.size(); ++i) {
    one_cycle += cycles[i] - cycles[i - 1] == 1 ? 1 : 0;
    gaps += std::to_string(cycles[i] - cycles[i - 1]) + " ";
  }
  EXPECT_GE(one_cycle, kExchanges / 2) << "cycles between messages: " << gaps;
}

// The last message before its way goes (the output port or the client goes, the output is
// disconnected or moves on to another destination) may get no reply; its destination must still
// read it, though the destination runs only after our output client's callback has returned and
// what follows the send comes well inside the cycle in which the message went out.
TEST_F(JackServiceLongPeriod, TheLastMessageReachesItsDestinationHoweverItsWayGoes) {
  constexpr int kRoundsPerWay = 2;
  struct Way {
    const char* what;
    std::function<void()> let_go;
  };
  const Way ways[] = {
      {"the output port goes",
       [this] {
         service_->dispose_port(out_);
         out_ = service_->create_output_port(client_, "Vexa Output");
       }},
      {"the client goes",
       [this] {
         service_->dispose_client(client_);
         client_ = service_->create_client("MIDI Echo");
         out_ = service_->create_output_port(client_, "Vexa Output");
         in_ =
             service_->create_input_port(client_, "Vexa Input", &Collector::read_proc, &collector_);
       }},
      {"the output is disconnected",
       [this] { service_->disconnect_destination(out_, destination_named("Device")); }},
      {"the next message goes elsewhere",
       [this] { ASSERT_TRUE(send_and_wait(destination_named("Other"), sysex_of_length(20, 5))); }},
  };
  static_assert(std::size(ways) * kRoundsPerWay <= TestJackClient::kMaxMessages);
  auto device = add_client("Device", {{"in"}, {"out"}, {}});
  auto other = add_client("Other", {{"in"}, {}, {}});
  const auto message = sysex_of_length(20, 4);
  int clean_rounds = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    for (int round = 1; round <= kRoundsPerWay; ++round) {
      ASSERT_NE(out_, 0u);
      service_->connect_source(in_, source_named("Device"));  // false: connected already
      const std::size_t before = device->message_count();
      const int xruns = xrun_count();
      ASSERT_TRUE(send_and_wait(destination_named("Device"), message));
      way.let_go();
      const Arrival arrival =
          await_arrival([&] { return device->message_count() > before; }, xruns);
      if (arrival == Arrival::kSpoiled) continue;
      ASSERT_EQ(arrival, Arrival::kArrived)
          << "round " << round << ": the message did not reach its destination";
      EXPECT_EQ(device->messages().back(), message);
      ++clean_rounds;
    }
  }
  if (clean_rounds == 0) GTEST_SKIP() << "every round saw XRuns:\n" << server_->log();
}

TEST_F(JackService, ASendToADestinationThatHasGoneCompletesAndGoesNowhere) {
  auto gone = add_client("Gone", {{"in"}, {}, {}});
  const host::MidiHandle destination = destination_named("Gone");
  ASSERT_NE(destination, 0u);
  gone->close();
  EXPECT_TRUE(send_and_wait(destination, sysex_of_length(11, 0)));
}

TEST_F(JackService, APortNameStillHeldGetsANumberedNameAndBothPortsWork) {
  Collector second;
  const host::MidiHandle again =
      service_->create_input_port(client_, "Vexa Input", &Collector::read_proc, &second);
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, in_);
  auto keys = add_client("Keys", {{}, {"out"}, {}});
  service_->connect_source(again, source_named("Keys"));
  // The connection is in force from a later cycle on; what Keys sends before then goes nowhere.
  ASSERT_TRUE(eventually([&] { return keys->connected("Keys:out", "MIDI Echo In:Vexa Input 2"); }));
  ASSERT_TRUE(keys->send({0xF8}));
  ASSERT_TRUE(eventually([&] { return second.length.load() == 1; }));
  EXPECT_EQ(collector_.length.load(), 0u);
  service_->dispose_port(again);
}

TEST_F(JackService, DisposingTheClientReleasesItsPortsAndAllowsANewClient) {
  auto keys = add_client("Keys", {{}, {"out"}, {}});
  service_->connect_source(in_, source_named("Keys"));
  service_->dispose_client(client_);
  ASSERT_TRUE(keys->send({0xF8}));
  ASSERT_TRUE(keys->send({0xF8}));
  EXPECT_EQ(collector_.length.load(), 0u);
  EXPECT_EQ(service_->create_output_port(client_, "Vexa Output"), 0u);
  const host::MidiHandle client = service_->create_client("MIDI Echo");
  EXPECT_NE(client, 0u);
  EXPECT_NE(service_->create_output_port(client, "Vexa Output"), 0u);
}

// The server dies without a word (SIGKILL) or shuts down (SIGTERM) while a long message is going
// out over many cycles: the send still completes, later sends complete at once, and no endpoint
// is seen any more.
class JackServiceServerDeath : public JackService, public ::testing::WithParamInterface<int> {
 protected:
  struct ReapOnExit {
    testsupport::PrivateJackServer& server;
    ~ReapOnExit() { server.kill_now(SIGKILL); }
  };
};

TEST_P(JackServiceServerDeath, EndsTheSendInFlightAndEveryLaterOne) {
  constexpr std::size_t kPieces = 200;  // about a second of cycles at 256 frames
  auto sink = add_client("Sink", {{"in"}, {}, {}});
  // However the test ends, the server is reaped before any client of it closes: libjack's close
  // can wait for a server that is still shutting down.
  const ReapOnExit reap{*server_};
  const host::MidiHandle destination = destination_named("Sink");
  auto probe = add_client("Probe", {{}, {"out"}, {}});
  ASSERT_TRUE(eventually([&] { return probe->max_event_size() > 0; }));
  const auto bytes = sysex_of_length(kPieces * probe->max_event_size(), 5);
  probe.reset();

  host::MIDISysexSendRequest request;
  ASSERT_TRUE(start_send(destination, bytes, request));
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_FALSE(request.complete.load()) << "the message went out before the server died";
  const auto killed = std::chrono::steady_clock::now();
  server_->signal(GetParam());
  ASSERT_TRUE(eventually([&] { return request.complete.load(); })) << "the send never ended";
  const auto ended = std::chrono::steady_clock::now() - killed;

  host::MIDISysexSendRequest later;
  ASSERT_TRUE(start_send(destination, bytes, later));
  EXPECT_TRUE(later.complete.load());  // at once, inside send_sysex
  EXPECT_EQ(service_->number_of_destinations(), 0);
  EXPECT_EQ(service_->number_of_sources(), 0);

  const auto ms = std::chrono::duration_cast<milliseconds>(ended).count();
  RecordProperty("send_ended_after_ms", static_cast<int>(ms));
  std::printf("server ended by signal %d mid-send: the send completed %lld ms later\n", GetParam(),
              static_cast<long long>(ms));
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServiceServerDeath, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& signal_info) {
                           return std::string(signal_info.param == SIGKILL ? "Killed"
                                                                           : "Terminated");
                         });

}  // namespace
}  // namespace backends
