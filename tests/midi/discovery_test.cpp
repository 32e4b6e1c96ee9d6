// Device discovery over the virtual service: which candidates are queried, which reply counts,
// what is left open, the settings read after a find, and the virtual time a search costs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "midi_fixture.h"
#include "platform/maclib.h"
#include "platform/report.h"
#include "platform/shell.h"
#include "tests/platform/temp_dir.h"

namespace midi_test {
namespace {

constexpr const char* kNotFoundText = "No KLT50 active on your system.";
constexpr const char* kDefaultTitle = "Vexa Firmware Update";

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class MidiDiscoveryTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    set_app_path(dir_.path().string() + "/");
    copy_text(app_title, sizeof app_title, "KLT50 Programmer");
    bin_filename[0] = '\0';
    ASSERT_TRUE(StartMidiClient());
  }

  static void set_app_path(const std::string& path) {
    ASSERT_LT(path.size(), sizeof app_path);
    copy_text(app_path, sizeof app_path, path.c_str());
  }

  int sends_to(const std::string& name) {
    const auto sent = service().sent();
    return static_cast<int>(std::count_if(sent.begin(), sent.end(),
                                          [&](const auto& m) { return m.destination == name; }));
  }
  int sends_to_address(const std::string& address) {
    const auto sent = service().sent();
    return static_cast<int>(std::count_if(sent.begin(), sent.end(),
                                          [&](const auto& m) { return m.address == address; }));
  }
  int input_ports_created() {
    return static_cast<int>(std::count(midi().names.begin(), midi().names.end(), "Vexa Input"));
  }

  TempDir dir_;
};

TEST_F(MidiDiscoveryTest, NoEndpointsAtAll) {
  copy_text(midi_device_name, sizeof midi_device_name, "before");
  EXPECT_EQ(FindMIDIPorts(), 0);
  ASSERT_EQ(ui().alerts.size(), 1u);
  EXPECT_EQ(ui().alerts[0].kind, host::AlertKind::kNote);
  EXPECT_EQ(ui().alerts[0].buttons, host::AlertButtons::kOk);
  EXPECT_EQ(ui().alerts[0].headline, "KLT50 Programmer");
  EXPECT_NE(ui().alerts[0].explanation.find(kNotFoundText), std::string::npos);
  EXPECT_EQ(midi().names, std::vector<std::string>{"MIDI Echo"});  // no port opened
  EXPECT_STREQ(midi_device_name, "before");
  EXPECT_STREQ(app_title, "KLT50 Programmer");
  EXPECT_STREQ(bin_filename, "");
}

TEST_F(MidiDiscoveryTest, DeviceThatAnswersFirstIsKeptOpen) {
  Responder device(identity_reply(2), 3);
  Responder later(identity_reply(1), 3);
  attach("KLT50", &device);
  attach("Later", &later);

  EXPECT_EQ(FindMIDIPorts(), 2);
  EXPECT_TRUE(later.received().empty());
  EXPECT_TRUE(midi().released.empty());  // no Stop
  EXPECT_TRUE(ui().alerts.empty());
  EXPECT_EQ(service().open_ports(), 2);
  EXPECT_EQ(service().connections(), 1);
  EXPECT_EQ(gDest, service().destination(0));
  EXPECT_EQ(gSrc, service().source(0));
  EXPECT_STREQ(midi_device_name, "KLT50");
  EXPECT_STREQ(app_title, kDefaultTitle);  // no settings file: the defaults
  EXPECT_EQ(std::string(bin_filename), std::string(app_path));
  ASSERT_EQ(device.received().size(), 1u);
  EXPECT_EQ(device.received()[0],
            (Bytes{0xF0, 0x00, 0x4E, 0x71, 0x00, 0x06, 0x00, 0x00, 0x02, 0x01, 0xF7}));
}

// What the first candidate answers decides whether the search stops there or goes on to a device
// behind it (version 7).
TEST_F(MidiDiscoveryTest, WhichRepliesCount) {
  struct Case {
    const char* what;
    Bytes reply;
    std::uint32_t delay_ms;
    std::uint8_t version;
  };
  const Case cases[] = {
      {"an identity reply", identity_reply(3), 99, 3},
      {"any message with 01 at index 2", {0xF0, 0x43, 0x01, 0x05, 0x12, 0x34, 0xF7}, 0, 5},
      {"version 00 is silence", identity_reply(0), 1, 7},
      {"02 at index 2 is a decoy", {0xF0, 0x00, 0x02, 0x03, 0xF7}, 1, 7},
      {"too short to carry a version", {0xF0, 0x00, 0x01, 0xF7}, 1, 7},
      {"at 101 ms, during the last poll", identity_reply(3), 101, 3},
      {"later than that", identity_reply(3), 102, 7},
      {"no reply", {}, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_at(0);
    ASSERT_TRUE(StartMidiClient());
    Responder first(c.reply, c.delay_ms);
    Responder device(identity_reply(7), 1);
    attach("First", &first);
    attach("KLT50", &device);

    EXPECT_EQ(FindMIDIPorts(), c.version);
    EXPECT_EQ(first.received().size(), 1u);
    const bool first_found = c.version != 7;
    EXPECT_EQ(device.received().size(), first_found ? 0u : 1u);
    EXPECT_STREQ(midi_device_name, first_found ? "First" : "KLT50");
    EXPECT_EQ(gDest, service().destination(first_found ? 0 : 1));
    // The first candidate's ports are released when it does not answer.
    EXPECT_EQ(midi().released.size(), first_found ? 0u : 2u);
    EXPECT_EQ(service().open_ports(), 2);
    EXPECT_TRUE(ui().alerts.empty());
  }
}

// A service whose replies come back slowly (a browser's) declares an allowance, which the wait for
// the identity reply adds to the device's own 100 ms; the failure says how long it waited.
TEST_F(MidiDiscoveryTest, TheServicesReplyAllowanceLengthensTheIdentityWait) {
  constexpr std::uint32_t kAllowanceMs = 400;
  struct Case {
    std::uint32_t allowance_ms;
    std::uint32_t delay_ms;
    bool found;
  };
  const Case cases[] = {
      {kAllowanceMs, 102, true},
      {kAllowanceMs, kAllowanceMs + 101, true},
      {kAllowanceMs, kAllowanceMs + 102, false},
      {0, 102, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "allowance " << c.allowance_ms << " ms, reply after " << c.delay_ms << " ms");
    restart_at(0);
    midi().reply_allowance = c.allowance_ms;
    ASSERT_TRUE(StartMidiClient());
    Responder device(identity_reply(3), c.delay_ms);
    attach("KLT50", &device);

    EXPECT_EQ(FindMIDIPorts(), c.found ? 3 : 0);
    if (c.found) continue;
    ASSERT_EQ(ui().alerts.size(), 1u);
    const std::string waited = "within " + std::to_string(100 + c.allowance_ms) + " ms";
    EXPECT_NE(std::string(ReportedFailure()).find(waited), std::string::npos) << ReportedFailure();
  }
}

TEST_F(MidiDiscoveryTest, DestinationWithoutSourceRaisesNoAlert) {
  Responder device(identity_reply(1), 1);
  service().add_device({"Synth", "", nullptr});
  attach("KLT50", &device);
  EXPECT_EQ(FindMIDIPorts(), 1);
  EXPECT_TRUE(ui().alerts.empty());
  EXPECT_EQ(sends_to("Synth"), 0);
}

// JACK style: a device's input and output are different ports of one client.
TEST_F(MidiDiscoveryTest, DeviceWhoseInputAndOutputNamesDifferInOneClient) {
  Responder device(identity_reply(2), 1);
  service().add_device({"Synth:in", "", nullptr});
  service().add_device({"", "Keys:out", nullptr});
  service().add_device({"KLT50:midi_in", "KLT50:midi_out", &device});
  EXPECT_EQ(FindMIDIPorts(), 2);
  EXPECT_TRUE(ui().alerts.empty());
  EXPECT_EQ(gDest, service().destination(1));
  EXPECT_EQ(gSrc, service().source(1));
  EXPECT_STREQ(midi_device_name, "KLT50:midi_out");
  EXPECT_EQ(input_ports_created(), 1);  // Keys:out shares no client part with a destination
  EXPECT_EQ(sends_to("Synth:in"), 0);
}

// Pairs by name are tried before pairs by client alone, one query each.
TEST_F(MidiDiscoveryTest, PairsByNameComeBeforePairsByClient) {
  Responder device(identity_reply(4), 1);
  service().add_device({"Hub:a", "Hub:b", nullptr, "Hub:x"});
  service().add_device({"", "Hub:c", nullptr, "Hub:y"});
  attach("Plain");
  attach("KLT50", &device);
  EXPECT_EQ(FindMIDIPorts(), 4);
  const auto sent = service().sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].destination, "Plain");
  EXPECT_EQ(sent[1].destination, "KLT50");

  restart_at(0);
  ASSERT_TRUE(StartMidiClient());
  service().add_device({"Hub:a", "Hub:b", nullptr, "Hub:x"});
  service().add_device({"", "Hub:c", nullptr, "Hub:y"});
  service().add_device({"", "Other:d", nullptr, "Other:z"});
  EXPECT_EQ(FindMIDIPorts(), 0);
  EXPECT_EQ(sends_to("Hub:a"), 2);  // with Hub:b, then with Hub:c
  EXPECT_EQ(input_ports_created(), 2);
  EXPECT_STREQ(midi_device_name, "Hub:c");
}

// How the destinations pair with the sources, and the order of the candidates, for endpoints as
// the services list them (name, address).
struct PairingCase {
  const char* what;
  std::vector<DiscoveryEndpoint> destinations;
  std::vector<DiscoveryEndpoint> sources;
  std::vector<std::string> plan;  // "destination address -> source address, ...", in order
};

class DiscoveryPairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(DiscoveryPairing, PlansTheCandidatesInOrder) {
  std::vector<std::string> plan;
  for (const DiscoveryCandidate& candidate :
       PlanDiscovery(GetParam().destinations, GetParam().sources, "")) {
    std::string text = candidate.destination.address + " ->";
    for (const DiscoveryEndpoint& source : candidate.sources) {
      text += (text.back() == '>' ? " " : ", ") + source.address;
    }
    plan.push_back(text);
  }
  EXPECT_EQ(plan, GetParam().plan) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryPairing,
    ::testing::Values(
        // A device whose two sides are two clients of one name (two ALSA clients, say): paired by
        // the name, it comes before a destination paired by its client alone, listed earlier.
        PairingCase{"a source of the name in another client before a client's other source",
                    {{"Hub:a", "Hub:x"}, {"KLT50", "20:0"}},
                    {{"Hub:b", "Hub:y"}, {"KLT50", "21:0"}},
                    {"20:0 -> 21:0", "Hub:x -> Hub:y"}},
        // Its client's source of another name wins over a source of its name elsewhere, and the
        // pair counts as one by client: after the device paired by name.
        PairingCase{"the client's source of another name before the name's source elsewhere",
                    {{"Hub:a", "Hub:x"}, {"KLT50", "20:0"}},
                    {{"Hub:b", "Hub:y"}, {"Hub:a", "Other:z"}, {"KLT50", "20:0"}},
                    {"20:0 -> 20:0", "Hub:x -> Hub:y"}},
        // A JACK client's ports named "in:sysex" and "out:sysex" (each named by the client, its
        // only port of its direction): the client is "KLT50", the text before the first ':', so
        // the pair stays within it, and the same device on the ALSA sequencer pairs apart.
        PairingCase{"a JACK port whose own name holds a ':'",
                    {{"KLT50", "KLT50:in:sysex"}, {"KLT50", "24:0"}},
                    {{"KLT50", "24:0"}, {"KLT50", "KLT50:out:sysex"}},
                    {"KLT50:in:sysex -> KLT50:out:sysex", "24:0 -> 24:0"}}));

// Two devices of one kind bear one name: each is queried at its own address, and the one that
// answers is the one opened, wherever it stands.
TEST_F(MidiDiscoveryTest, TwoDevicesOfOneNameAreEachQueriedAtTheirAddress) {
  Responder device(identity_reply(1), 1);
  attach("KLT50");  // silent
  attach("KLT50", &device);
  EXPECT_EQ(FindMIDIPorts(), 1);
  EXPECT_EQ(sends_to_address("1:0"), 1);
  EXPECT_EQ(sends_to_address("2:0"), 1);
  EXPECT_EQ(gDest, service().destination(1));
  EXPECT_EQ(gSrc, service().source(1));
  EXPECT_STREQ(midi_device_address, "2:0");
  EXPECT_EQ(device.received().size(), 1u);
}

// A candidate that goes away while it is queried costs no time-out; the search goes on.
TEST_F(MidiDiscoveryTest, ACandidateThatVanishesWhileQueriedIsSkipped) {
  Vanisher leaving;
  Responder device(identity_reply(3), 1);
  attach("Leaving", &leaving);
  attach("KLT50", &device);
  const std::uint64_t start = clock().now_ms();
  EXPECT_EQ(FindMIDIPorts(), 3);
  EXPECT_LT(clock().now_ms() - start, 100u) << "no identity time-out for the candidate that left";
  EXPECT_STREQ(midi_device_name, "KLT50");
  EXPECT_EQ(gDest, service().destination(0));  // the one left is now the first
  EXPECT_FALSE(MidiDeviceGone());
}

// A destination that takes messages only from a connected port, as every hardware port on the
// ALSA sequencer does: discovery connects before it queries.
TEST_F(MidiDiscoveryTest, ADestinationThatNeedsAConnectionIsReached) {
  Responder device(identity_reply(2), 1);
  service().add_device({"KLT50 MIDI 1", "KLT50 MIDI 1", &device, "24:0", true});
  EXPECT_EQ(FindMIDIPorts(), 2);
  ASSERT_EQ(service().sent().size(), 1u);
  EXPECT_EQ(service().sent()[0].result, host::SendResult::kSent);
}

// A failed search releases what it opened and shows one alert; the teardown that follows releases
// nothing a second time.
TEST_F(MidiDiscoveryTest, FailedSearchAndTheTeardownAfterIt) {
  attach("A");
  attach("B");
  service().add_device({"Synth", "", nullptr});
  EXPECT_EQ(FindMIDIPorts(), 0);
  ASSERT_EQ(ui().alerts.size(), 1u);
  EXPECT_NE(ui().alerts[0].explanation.find(kNotFoundText), std::string::npos);
  EXPECT_STREQ(midi_device_name, "B");
  EXPECT_EQ(service().open_ports(), 0);
  EXPECT_EQ(service().connections(), 0);
  EXPECT_STREQ(app_title, "KLT50 Programmer");

  StopMidiInput();
  StopMidiOutput();
  StopMidiClient();
  const auto& released = midi().released;
  EXPECT_EQ(released.size(), 4u + 1u);  // two inputs, two outputs, the client
  EXPECT_EQ(std::set<host::MidiHandle>(released.begin(), released.end()).size(), released.size());
  EXPECT_EQ(service().open_clients(), 0);
}

// Each unanswered candidate costs one 100 ms wait, so ten silent endpoints before the device cost
// about a second of (virtual, deterministic) time.
TEST_F(MidiDiscoveryTest, SearchCostsOneWaitPerCandidate) {
  for (int i = 0; i < 10; ++i) attach("Silent " + std::to_string(i));
  Responder device(identity_reply(1), 1);
  attach("KLT50", &device);
  const std::uint64_t start = clock().now_ms();
  EXPECT_EQ(FindMIDIPorts(), 1);
  const std::uint64_t spent = clock().now_ms() - start;
  EXPECT_GE(spent, 10u * 100u);
  EXPECT_LT(spent, 11u * 110u);
  EXPECT_EQ(service().sent().size(), 11u);
}

class MidiDiscoverySettingsTest : public MidiDiscoveryTest {
 protected:
  void SetUp() override {
    MidiDiscoveryTest::SetUp();
    attach("KLT50", &device_);
  }
  Responder device_{identity_reply(2), 1};
};

TEST_F(MidiDiscoverySettingsTest, ReadsTheFileNamedAfterTheTitleAtEntry) {
  write_file(dir_.path() / "KLT50 Programmer.ini",
             "[KLT50]\nbinfile=firmware.bin\ntitle=Custom Title\n");
  write_file(dir_.path() / "Custom Title.ini", "[KLT50]\nbinfile=other.bin\ntitle=Other\n");
  EXPECT_EQ(FindMIDIPorts(), 2);
  EXPECT_STREQ(app_title, "Custom Title");
  EXPECT_EQ(std::string(bin_filename), std::string(app_path) + "firmware.bin");
}

TEST_F(MidiDiscoverySettingsTest, DefaultsWhenTheFileOrKeysAreMissing) {
  copy_text(app_title, sizeof app_title, "Elsewhere");
  write_file(dir_.path() / "KLT50 Programmer.ini", "[KLT50]\nbinfile=firmware.bin\n");
  write_file(dir_.path() / "Elsewhere.ini", "[KLT50]\nunrelated=1\n");
  EXPECT_EQ(FindMIDIPorts(), 2);
  EXPECT_STREQ(app_title, kDefaultTitle);
  EXPECT_EQ(std::string(bin_filename), std::string(app_path));
}

TEST_F(MidiDiscoverySettingsTest, ValuesAreCutToTheirCapacity) {
  const std::string title(200, 't');
  const std::string binfile(200, 'b');
  write_file(dir_.path() / "KLT50 Programmer.ini",
             "[KLT50]\nbinfile=" + binfile + "\ntitle=" + title + "\n");
  EXPECT_EQ(FindMIDIPorts(), 2);
  EXPECT_EQ(std::string(app_title), title.substr(0, 127));
  const std::string expected = std::string(app_path) + binfile.substr(0, 127);
  ASSERT_LT(expected.size(), sizeof bin_filename);
  EXPECT_EQ(std::string(bin_filename), expected);
}

// A directory path long enough that the settings path, or the image path, does not fit its
// 256-byte buffer: the settings are not read, and an image name that does not fit is left empty.
TEST_F(MidiDiscoverySettingsTest, PathsThatDoNotFit) {
  const std::size_t base = dir_.path().string().size() + 2;  // the two "/"
  struct Case {
    std::size_t path_length;  // of app_path
    bool settings_read;
    bool image_fits;
  };
  const std::size_t settings_name = std::string("KLT50 Programmer.ini").size();
  const Case cases[] = {
      {255 - settings_name, true, false},  // the settings path just fits; the image path not
      {256 - settings_name, false, true},  // one byte too long: defaults, so no image name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_length);
    ASSERT_GT(c.path_length, base);
    const std::filesystem::path dir = dir_.path() / std::string(c.path_length - base, 'd');
    std::filesystem::create_directory(dir);
    set_app_path(dir.string() + "/");
    ASSERT_EQ(std::string(app_path).size(), c.path_length);
    write_file(dir / "KLT50 Programmer.ini",
               "[KLT50]\nbinfile=" + std::string(30, 'f') + "\ntitle=Read\n");
    // A path that does not fit is not cut: a file at the name it would be cut to is not read.
    const std::string settings_path = std::string(app_path) + "KLT50 Programmer.ini";
    if (settings_path.size() >= kTextBufferSize) {
      write_file(settings_path.substr(0, kTextBufferSize - 1), "[KLT50]\ntitle=Cut\n");
    }
    copy_text(app_title, sizeof app_title, "KLT50 Programmer");
    StopMidiInput();
    StopMidiOutput();

    EXPECT_EQ(FindMIDIPorts(), 2);
    EXPECT_STREQ(app_title, c.settings_read ? "Read" : kDefaultTitle);
    EXPECT_EQ(std::string(bin_filename), c.image_fits ? std::string(app_path) : std::string());
  }
}

// ---- One device on two paths: directly and through a bridge ----------------------------------
// The endpoints as the merged service lists them on a desktop whose PipeWire bridges the ALSA
// sequencer to JACK: the sequencer's ports, then the JACK ports of the bridge's client
// "Midi-Bridge", which pipewire-jack names as below and marks with the sequencer address.

constexpr const char* kShortPlayback = "Midi-Bridge:KLT50:(playback_0) KLT50 MIDI 1";
constexpr const char* kShortCapture = "Midi-Bridge:KLT50:(capture_0) KLT50 MIDI 1";
constexpr const char* kLongPlayback =
    "Midi-Bridge:KLT Proto KLT50 at usb-dummy_hcd-0-1- high speed:(playback_0) KLT50 MIDI 1";
constexpr const char* kLongCapture =
    "Midi-Bridge:KLT Proto KLT50 at usb-dummy_hcd-0-1- high speed:(capture_0) KLT50 MIDI 1";

DiscoveryEndpoint direct(const char* name, const char* address) {
  return DiscoveryEndpoint(name, address);
}

// A bridge's endpoint, named as the JACK service names it (the sequencer port's name); `carried`
// is the sequencer address it tells ("" when it tells none).
DiscoveryEndpoint bridged(const char* name, const char* address, const char* carried) {
  DiscoveryEndpoint endpoint(name, address);
  endpoint.bridge = "Midi-Bridge";
  endpoint.bridged_address = carried;
  endpoint.bridged_name = name;
  return endpoint;
}

struct PathCase {
  const char* what;
  std::vector<DiscoveryEndpoint> destinations;
  std::vector<DiscoveryEndpoint> sources;
  const char* port;
  // Each candidate: "destination -> source, source", then " | also " and its other paths.
  std::vector<std::string> plan;
};

std::string addresses(const std::vector<DiscoveryEndpoint>& endpoints) {
  std::string text;
  for (const DiscoveryEndpoint& e : endpoints) text += (text.empty() ? "" : ", ") + e.address;
  return text;
}

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.what;
}

class DiscoveryPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(DiscoveryPaths, OneDeviceIsOneCandidateOnTheDirectPath) {
  const PathCase& c = GetParam();
  std::vector<std::string> plan;
  for (const DiscoveryCandidate& candidate : PlanDiscovery(c.destinations, c.sources, c.port)) {
    std::string line = candidate.destination.address + " -> " + addresses(candidate.sources);
    if (!candidate.other_paths.empty()) line += " | also " + addresses(candidate.other_paths);
    plan.push_back(line);
  }
  EXPECT_EQ(plan, c.plan) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryPaths,
    ::testing::Values(
        PathCase{"short names: the sequencer's port and the bridge's are one device, tried once on "
                 "the sequencer",
                 {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kShortPlayback, "20:0")},
                 {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kShortCapture, "20:0")},
                 "",
                 {std::string("20:0 -> 20:0 | also ") + kShortPlayback}},
        PathCase{"the card's long names: the same",
                 {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kLongPlayback, "20:0")},
                 {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kLongCapture, "20:0")},
                 "",
                 {std::string("20:0 -> 20:0 | also ") + kLongPlayback}},
        PathCase{"every port the bridge shows is left to the sequencer, Midi Through too",
                 {direct("Midi Through Port-0", "14:0"), direct("KLT50 MIDI 1", "20:0"),
                  bridged("Midi Through Port-0",
                          "Midi-Bridge:Midi Through:(playback_0) Midi Through Port-0", "14:0"),
                  bridged("KLT50 MIDI 1", kShortPlayback, "20:0")},
                 {direct("Midi Through Port-0", "14:0"), direct("KLT50 MIDI 1", "20:0"),
                  bridged("Midi Through Port-0",
                          "Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0", "14:0"),
                  bridged("KLT50 MIDI 1", kShortCapture, "20:0")},
                 "",
                 {"14:0 -> 14:0 | also Midi-Bridge:Midi Through:(playback_0) Midi Through Port-0",
                  std::string("20:0 -> 20:0 | also ") + kShortPlayback}},
        PathCase{"--port by the name both bear: the sequencer's",
                 {bridged("KLT50 MIDI 1", kShortPlayback, "20:0"), direct("KLT50 MIDI 1", "20:0")},
                 {bridged("KLT50 MIDI 1", kShortCapture, "20:0"), direct("KLT50 MIDI 1", "20:0")},
                 "KLT50 MIDI 1",
                 {std::string("20:0 -> 20:0 | also ") + kShortPlayback}},
        PathCase{"--port by the bridge's address: the bridge, with the bridge's source alone",
                 {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kLongPlayback, "20:0")},
                 {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kLongCapture, "20:0")},
                 kLongPlayback,
                 {std::string(kLongPlayback) + " -> " + kLongCapture}},
        PathCase{"the bridge as the only path (no sequencer listed): taken",
                 {bridged("KLT50 MIDI 1", kShortPlayback, "20:0")},
                 {bridged("KLT50 MIDI 1", kShortCapture, "20:0")},
                 "",
                 {std::string(kShortPlayback) + " -> " + kShortCapture}},
        PathCase{"two devices of one name, each seen twice: two devices, by the address the "
                 "bridge tells",
                 {direct("KLT50 MIDI 1", "20:0"), direct("KLT50 MIDI 1", "24:0"),
                  bridged("KLT50 MIDI 1", kShortPlayback, "20:0"),
                  bridged("KLT50 MIDI 1", "Midi-Bridge:KLT50-1:(playback_0) KLT50 MIDI 1", "24:0")},
                 {direct("KLT50 MIDI 1", "20:0"), direct("KLT50 MIDI 1", "24:0"),
                  bridged("KLT50 MIDI 1", kShortCapture, "20:0"),
                  bridged("KLT50 MIDI 1", "Midi-Bridge:KLT50-1:(capture_0) KLT50 MIDI 1", "24:0")},
                 "",
                 {std::string("20:0 -> 20:0 | also ") + kShortPlayback,
                  "24:0 -> 24:0 | also Midi-Bridge:KLT50-1:(playback_0) KLT50 MIDI 1"}},
        PathCase{"two devices of one name on the bridge alone: each with its own source",
                 {bridged("KLT50 MIDI 1", kShortPlayback, "20:0"),
                  bridged("KLT50 MIDI 1", "Midi-Bridge:KLT50-1:(playback_0) KLT50 MIDI 1", "24:0")},
                 {bridged("KLT50 MIDI 1", "Midi-Bridge:KLT50-1:(capture_0) KLT50 MIDI 1", "24:0"),
                  bridged("KLT50 MIDI 1", kShortCapture, "20:0")},
                 "",
                 {std::string(kShortPlayback) + " -> " + kShortCapture,
                  "Midi-Bridge:KLT50-1:(playback_0) KLT50 MIDI 1 -> "
                  "Midi-Bridge:KLT50-1:(capture_0) KLT50 MIDI 1"}},
        PathCase{
            "a bridge that tells no address is matched by the name, each direct port once: "
            "the second bridged port of the name is the only path to its device",
            {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kShortPlayback, ""),
             bridged("KLT50 MIDI 1", "Midi-Bridge:KLT50-1:(playback_0) KLT50 MIDI 1", "")},
            {direct("KLT50 MIDI 1", "20:0"), bridged("KLT50 MIDI 1", kShortCapture, "")},
            "",
            {std::string("20:0 -> 20:0 | also ") + kShortPlayback,
             std::string("Midi-Bridge:KLT50-1:(playback_0) KLT50 MIDI 1 -> ") + kShortCapture}},
        PathCase{"a bridge writes '-' for the characters its names do not take",
                 {direct("USB2.0-MIDI MIDI 1", "28:0"),
                  bridged("USB2-0-MIDI MIDI 1", "Midi-Bridge:USB2-0-MIDI MIDI 1 (playback)", "")},
                 {direct("USB2.0-MIDI MIDI 1", "28:0"),
                  bridged("USB2-0-MIDI MIDI 1", "Midi-Bridge:USB2-0-MIDI MIDI 1 (capture)", "")},
                 "",
                 {"28:0 -> 28:0 | also Midi-Bridge:USB2-0-MIDI MIDI 1 (playback)"}},
        PathCase{"a name that differs elsewhere is another port",
                 {direct("USB2.0-MIDI MIDI 1", "28:0"),
                  bridged("USB2-0-MIDI MIDI 2", "Midi-Bridge:USB2-0-MIDI MIDI 2 (playback)", "")},
                 {direct("USB2.0-MIDI MIDI 1", "28:0"),
                  bridged("USB2-0-MIDI MIDI 2", "Midi-Bridge:USB2-0-MIDI MIDI 2 (capture)", "")},
                 "",
                 {"28:0 -> 28:0",
                  "Midi-Bridge:USB2-0-MIDI MIDI 2 (playback) -> "
                  "Midi-Bridge:USB2-0-MIDI MIDI 2 (capture)"}},
        PathCase{"a direct destination is never paired with the bridge's copy of a source",
                 {direct("KLT50 out", "20:0")},
                 {direct("Other", "31:0"), bridged("KLT50 out", kShortCapture, "31:0")},
                 "",
                 {}}));

// The same through the transport: a service whose bridge's endpoints reach the very device that
// the direct ones reach, as PipeWire's do.
class BridgeTellingService final : public host::ForwardingMidiService {
 public:
  using ForwardingMidiService::ForwardingMidiService;
  static constexpr const char* kBridgeAddress = "Midi-Bridge:KLT50:(KLT50 MIDI 1)";

  bool endpoint_bridge(host::MidiHandle endpoint, host::EndpointBridge& bridge) override {
    std::string address;
    if (!inner().endpoint_address(endpoint, address) || address != kBridgeAddress) return false;
    bridge = {"Midi-Bridge", "20:0", "KLT50 MIDI 1"};
    return true;
  }
};

class MidiDiscoveryPathsTest : public MidiDiscoveryTest {
 protected:
  void attach_direct() { service().add_device({"KLT50 MIDI 1", "KLT50 MIDI 1", &device_, "20:0"}); }
  void attach_bridge() {
    service().add_device(
        {"KLT50 MIDI 1", "KLT50 MIDI 1", &device_, BridgeTellingService::kBridgeAddress});
  }
  int identity_queries() { return static_cast<int>(device_.received().size()); }

  Responder device_{identity_reply(1)};
  BridgeTellingService bridge_service_{midi()};
  host::Installed installed_{&clock(), &ui(), &bridge_service_};
};

TEST_F(MidiDiscoveryPathsTest, EveryDeviceIsQueriedOnceOnTheDirectPath) {
  attach_direct();
  attach_bridge();
  EXPECT_EQ(FindMIDIPorts(), 1);
  EXPECT_EQ(DevicePathNote(), "") << "a direct path";
  StopMidiInput();
  StopMidiOutput();
  const std::vector<FoundDevice> found = FindAllMIDIDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].destination.address, "20:0");
  EXPECT_EQ(found[0].source.address, "20:0");
  EXPECT_EQ(identity_queries(), 2) << "once by the search for one, once by the search for all";
  EXPECT_EQ(sends_to_address(BridgeTellingService::kBridgeAddress), 0);
}

TEST_F(MidiDiscoveryPathsTest, TheBridgeIsTakenWhenItIsTheOnlyPathOrAskedForByAddress) {
  attach_bridge();
  EXPECT_EQ(FindMIDIPorts(), 1) << "the only path";
  EXPECT_EQ(sends_to_address(BridgeTellingService::kBridgeAddress), 1);
  // What a failure's reason and the retries then say of the path.
  EXPECT_EQ(DevicePathNote(),
            "; its replies come through the bridge \"Midi-Bridge\", which drops messages when its "
            "cycles run late (the device's own port is the ALSA sequencer's 20:0)");

  StopMidiInput();
  StopMidiOutput();
  attach_direct();
  copy_text(discovery_port, sizeof discovery_port, BridgeTellingService::kBridgeAddress);
  EXPECT_EQ(FindMIDIPorts(), 1) << "asked for by address";
  EXPECT_EQ(sends_to_address(BridgeTellingService::kBridgeAddress), 2);
  EXPECT_EQ(sends_to_address("20:0"), 0);
}

}  // namespace
}  // namespace midi_test
