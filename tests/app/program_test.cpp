// The program's command line, its exit statuses, the one-line reason of every failure and the
// traffic trace, on the virtual clock, the virtual MIDI service and the virtual KLT50.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/options.h"
#include "app/program.h"
#include "host/midi/forwarding_service.h"
#include "midi/macmidi.h"
#include "platform/report.h"
#include "tests/app/child_program.h"
#include "tests/app/scenario.h"
#include "tools/emulator/virtual_klt50.h"

namespace {

// 24832 bytes is 97 blocks of 256 bytes (97 × 256 = 24832). ship() uses this length by default,
// and the image option test expects 97 blocks written from flash offset 0x2000.
constexpr std::size_t kFullImage = 24832;  // 97 blocks

// Names parameterised cases after their `name` field.
struct CaseName {
  // Info is gtest's per-parameter info. Each case's name becomes the suffix of its test name, so
  // names within one instantiation must differ and be valid as identifiers.
  template <class Info>
  std::string operator()(const Info& param_info) const {
    return param_info.param.name;
  }
};

// ---- Options ----

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  // When false, the test also runs the built program with these arguments and expects status 2,
  // the parser's error line and the usage text.
  bool understood;
  ProgramOptions expected;  // when understood
  const char* error;        // a part of the error, when not
};

// Builds the expected options from the defaults plus the changes that `set` makes. The cases pass
// captureless lambdas with an auto parameter, which convert to this function pointer.
ProgramOptions with(void (*set)(ProgramOptions&)) {
  ProgramOptions options;
  set(options);
  return options;
}

// Concatenates `times` copies of text, so zero gives an empty string. For example, 255 copies of a
// two-byte sequence give 510 bytes.
std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

class OptionParsing : public ::testing::TestWithParam<OptionCase> {};

// Checks the in-process parse against the case. For a rejected command line it also checks the
// real program's exit status and standard error, so the parser and the binary are held to the same
// text.
TEST_P(OptionParsing, ReadsTheCommandLine) {
  const OptionCase& c = GetParam();
  ProgramOptions options;
  std::string error;
  // ASSERT stops the test here on a mismatch, before the error is searched or any field is
  // compared. The streamed error shows what the parser said.
  ASSERT_EQ(ParseOptions(c.arguments, options, error), c.understood) << error;
  if (!c.understood) {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The program itself ends with status 2, that line and the usage, before anything else.
    const ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.status, 2) << "the status of a command line that is not understood";
    // Only the prefix, the blank line and the usage are fixed here. The middle is the parser's own
    // error, so this check ties the child's output to what ParseOptions produced in process.
    std::string expected = "klt50-programmer: " + error;  // appended: GCC 12 misreads a prepend
    expected += "\n\n";
    expected += UsageText();
    EXPECT_EQ(run.error_output, expected);
    return;
  }
  // Each field is compared on its own line, so a failure names the field that differs.
  EXPECT_EQ(options.help, c.expected.help);
  EXPECT_EQ(options.version, c.expected.version);
  EXPECT_EQ(options.yes, c.expected.yes);
  EXPECT_EQ(options.terminal, c.expected.terminal);
  EXPECT_EQ(options.list, c.expected.list);
  EXPECT_EQ(options.trace, c.expected.trace);
  EXPECT_EQ(options.port, c.expected.port);
  EXPECT_EQ(options.image, c.expected.image);
  EXPECT_EQ(options.all, c.expected.all);
  EXPECT_EQ(options.wait_seconds, c.expected.wait_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParsing,
    ::testing::Values(
        OptionCase{"None", {}, true, {}, ""},
        OptionCase{"Help", {"--help"}, true, with([](auto& o) { o.help = true; }), ""},
        OptionCase{"HelpShort", {"-h"}, true, with([](auto& o) { o.help = true; }), ""},
        OptionCase{"Version", {"-V"}, true, with([](auto& o) { o.version = true; }), ""},
        OptionCase{"YesAndTerminal",
                   {"--yes", "--terminal"},
                   true,
                   with([](auto& o) { o.yes = o.terminal = true; }),
                   ""},
        OptionCase{"ValuesSpacedOrJoined",
                   {"--trace", "-", "--port=KLT50", "--image", "/tmp/fw.bin", "-y"},
                   true,
                   with([](auto& o) {
                     // Mixes the spaced form (--trace -, --image path) and the joined form
                     // (--port=KLT50) in one command line, with a short flag last. A lone dash is
                     // taken as a value, not as an option.
                     o.trace = "-";
                     o.port = "KLT50";
                     o.image = "/tmp/fw.bin";
                     o.yes = true;
                   }),
                   ""},
        OptionCase{"ListWithPort",
                   {"--list", "--port", "Caf\xC3\xA9"},
                   true,
                   with([](auto& o) {
                     // The port keeps its UTF-8 bytes exactly as they were given.
                     o.list = true;
                     o.port = "Caf\xC3\xA9";
                   }),
                   ""},
        OptionCase{"AllAndWait",
                   {"--all", "--wait", "60"},
                   true,
                   with([](auto& o) {
                     // --all and --wait are independent of each other. The option keeps the text
                     // "60" alongside its parsed seconds.
                     o.all = true;
                     o.wait = "60";
                     o.wait_seconds = 60;
                   }),
                   ""},
        OptionCase{"WaitOfADay",
                   {"--wait=86400"},
                   true,
                   with([](auto& o) {
                     // 86400 seconds (24 × 3600) is the largest wait accepted. The next cases show
                     // that 86401 is refused with the range, while 0, "5s" and -1 are refused as
                     // not being SECONDS.
                     o.wait = "86400";
                     o.wait_seconds = 86400;
                   }),
                   ""},
        OptionCase{"WaitLongerThanADay", {"--wait", "86401"}, false, {}, "from 1 to 86400"},
        OptionCase{"WaitOfNothing", {"--wait", "0"}, false, {}, "--wait: SECONDS"},
        OptionCase{"WaitNotANumber", {"--wait", "5s"}, false, {}, "--wait: SECONDS"},
        OptionCase{"WaitNegative", {"--wait=-1"}, false, {}, "--wait: SECONDS"},
        OptionCase{"Unknown", {"--bogus"}, false, {}, "unknown option: --bogus"},
        OptionCase{"UnknownShort", {"-x"}, false, {}, "unknown option: -x"},
        OptionCase{"NotAnOption", {"update"}, false, {}, "unexpected argument: update"},
        OptionCase{"ValueMissing", {"--trace"}, false, {}, "--trace needs a value"},
        OptionCase{"ValueEmpty", {"--image="}, false, {}, "not empty"},
        OptionCase{"FlagWithValue", {"--yes=no"}, false, {}, "unknown option"},
        OptionCase{
            "PortNoMacRomanName", {"--port", "\xE2\x82\xAC\xF0\x9F\x8E\xB9"}, false, {}, "--port"},
        // A name or an address (a JACK port's full name) of up to 255 bytes of Mac Roman text.
        OptionCase{"PortLongestName",
                   {"--port", std::string(255, 'p')},
                   true,
                   with([](auto& o) { o.port = std::string(255, 'p'); }),
                   ""},
        OptionCase{"PortNameTooLong",
                   {"--port", std::string(256, 'p')},
                   false,
                   {},
                   "at most 255 bytes of Mac Roman text"},
        // 510 bytes of UTF-8, 255 of Mac Roman: the limit counts what the program holds.
        OptionCase{"PortLongestNameOfTwoByteCharacters",
                   {"--port", repeated("\xC3\xA9", 255)},
                   true,
                   with([](auto& o) { o.port = repeated("\xC3\xA9", 255); }),
                   ""},
        OptionCase{"ImageLongestPath",
                   {"--image", std::string(255, 'a')},
                   true,
                   with([](auto& o) { o.image = std::string(255, 'a'); }),
                   ""},
        OptionCase{"ImagePathTooLong",
                   {"--image", std::string(256, 'a')},
                   false,
                   {},
                   "longer than 255 bytes"}),
    CaseName());

// ---- The run ----

// The reason lines and notes, as standard error would show them.
class ProgramTest : public Scenario {
 protected:
  // The capture is made after the scenario is set up and dropped before it is torn down. Each
  // TearDown/SetUp pair inside a test therefore starts with an empty capture.
  void SetUp() override {
    Scenario::SetUp();
    report_.emplace();
  }
  void TearDown() override {
    report_.reset();
    Scenario::TearDown();
  }

  // Returns what was reported since the last SetUp. It is only valid between SetUp and TearDown,
  // because report_ is empty outside them.
  std::string reported() const { return report_->text(); }

  // Settings naming "fw.bin" under the program's own title, and a full image.
  void ship(std::size_t image_length = kFullImage) {
    // The settings file carries the program's own title and names fw.bin. The image is plain data
    // of the given length, scrambled from offset 0.
    write_settings("KLT50 Programmer.ini", "fw.bin", "KLT50 Programmer");
    write_file("fw.bin", scramble_at(plain_image(image_length, 9), 0));
  }

  // Calls the program's main in process with options that are already parsed. The default means no
  // command-line options at all.
  int run(const ProgramOptions& options = {}) { return ProgramMain(options); }

  // Held in an optional so that SetUp and TearDown can make and end the capture, rather than the
  // fixture's lifetime.
  std::optional<ReportCapture> report_;
};

// Reports no service at all, as the program's merge of services does when none is running.
class NothingRunning final : public host::ForwardingMidiService {
 public:
  using ForwardingMidiService::ForwardingMidiService;
  // Only the list of services is replaced. The test below builds it on the fixture's service and
  // hands it to host::Installed.
  std::vector<std::string> services() override { return {}; }
};

// The loop tears down what gtest's SetUp made and sets up again, so each case starts on a fresh
// fixture. gtest's own TearDown then closes the last one.
TEST_F(ProgramTest, ExitStatusOfEveryOutcome) {
  struct Case {
    const char* name;
    // 1 accepts a confirmation and 2 refuses it. In the "updated" case an empty list still leads
    // to an update.
    std::deque<int> answers;
    bool device;
    bool fails;  // the device never verifies a block
    int status;
  };
  for (const Case& c : {Case{"updated", {}, true, false, kExitUpdated},
                        Case{"failed on the device", {}, true, true, kExitFailed},
                        Case{"cancel at the first", {2}, true, false, kExitCancelled},
                        Case{"no at the second", {1, 2}, true, false, kExitCancelled},
                        Case{"no device", {}, false, false, kExitNoDevice}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    klt50::DeviceOptions options;
    // 0x2000 is the address of the first block, so corrupting every read there means no block ever
    // verifies.
    if (c.fails) options.corrupt_reads[0x2000] = klt50::kAlways;
    if (c.device) attach_device(options);
    ship();
    ui_.answers = c.answers;
    EXPECT_EQ(run(), c.status);
  }
}

TEST_F(ProgramTest, NoMidiClientEndsSilentlyWithStatus4AndAReason) {
  midi_->set_client_creation_fails(true);
  EXPECT_EQ(run(), kExitNoDevice);
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_EQ(reported(), "klt50-programmer: the MIDI client could not be created\n");
}

// The trace's folder does not exist, so the run is refused as a usage error before any MIDI
// message is sent.
TEST_F(ProgramTest, UnwritableTraceIsAUsageError) {
  ProgramOptions options;
  options.trace = (folder_ / "no-such-folder" / "trace.txt").string();
  EXPECT_EQ(run(options), kExitUsage);
  EXPECT_TRUE(midi_->sent().empty());
}

// Each failure ends with the same alerts as before, one line on standard error that says why,
// and that line as the failure alert's detailed text.
struct ReasonCase {
  const char* name;
  // Runs after ship() and before the device is attached. It can therefore replace or remove the
  // shipped files and set the device's options.
  void (*prepare)(ProgramTest& test, klt50::DeviceOptions& device);
  bool device;
  const char* reason;  // the line, after "klt50-programmer: "
};

// Makes the fixture's protected helpers and folder public, so the captureless prepare functions,
// given only a ProgramTest&, can reach them by a cast. The cast holds because every test of this
// suite is a FailureReasons.
class FailureReasons : public ProgramTest, public ::testing::WithParamInterface<ReasonCase> {
 public:
  using ProgramTest::ship;
  using ProgramTest::write_file;
  using ProgramTest::write_settings;
  std::filesystem::path folder() const { return folder_; }
};

TEST_P(FailureReasons, SayWhyInOneLine) {
  const ReasonCase& c = GetParam();
  klt50::DeviceOptions options;
  ship();
  c.prepare(*this, options);
  // Attached after prepare, so the options prepare set are the ones the device is built with.
  if (c.device) attach_device(options);

  // Only "not a success" is checked here. The exit status of each outcome is checked in
  // ExitStatusOfEveryOutcome.
  EXPECT_NE(run(), kExitUpdated);

  // Every line is the program's; one of them says why; the last one is the failure's reason,
  // which the failure alert carries as its detailed text.
  const std::string text = reported();
  // The reason is matched as a part of the text, so a path's folder prefix need not be known.
  EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  std::vector<std::string> lines;
  // Splits the report at newlines. A last line without a newline fails the ASSERT rather than
  // being dropped.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "every line ends";
    lines.push_back(text.substr(at, end - at));
    EXPECT_TRUE(lines.back().starts_with("klt50-programmer: ")) << lines.back();
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_FALSE(ui_.alerts.empty());
  // The last alert is the failure's. Its detail must equal the last reported line without the
  // program-name prefix.
  const auto& failure = ui_.alerts.back();
  EXPECT_EQ(failure.kind, host::AlertKind::kCaution);
  EXPECT_EQ(lines.back(), "klt50-programmer: " + failure.detail);
}

// The expected addresses follow from 256-byte blocks starting at 0x2000. 0x2300 is the fourth
// block (0x300 = 3 × 256), and a device that vanishes after 20 blocks stops at 0x2000 + 20 × 256 =
// 0x3400. The checksum case matches only the reason's start, because its value depends on the
// image.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReasons,
    ::testing::Values(
        ReasonCase{"NoDevice", [](ProgramTest&, klt50::DeviceOptions&) {}, false,
                   "no KLT50 found: no MIDI destination with a source to pair it with (searched "
                   "the virtual MIDI service)"},
        ReasonCase{
            "SilentCandidate",
            [](ProgramTest&, klt50::DeviceOptions& d) { d.silent[klt50::kIdentityCode] = -1; },
            true,
            "no KLT50 found: 1 candidate tried, none answered the identity query within 100 "
            "ms (searched the virtual MIDI service)"},
        ReasonCase{"ImageMissing",
                   [](ProgramTest& test, klt50::DeviceOptions&) {
                     // Removes the image that ship() wrote, so the settings name a file that is
                     // absent.
                     std::filesystem::remove(static_cast<FailureReasons&>(test).folder() /
                                             "fw.bin");
                   },
                   true, "/fw.bin cannot be opened: No such file or directory"},
        ReasonCase{"ImageADirectory",
                   [](ProgramTest& test, klt50::DeviceOptions&) {
                     // A directory put at the image's path opens, but it is not a regular file.
                     auto& r = static_cast<FailureReasons&>(test);
                     std::filesystem::remove(r.folder() / "fw.bin");
                     std::filesystem::create_directory(r.folder() / "fw.bin");
                   },
                   true, "/fw.bin is not a regular file"},
        ReasonCase{"SettingsMissing",
                   [](ProgramTest& test, klt50::DeviceOptions&) {
                     // Only the settings are removed and the image stays in place. The expected
                     // line names the title used without them.
                     auto& r = static_cast<FailureReasons&>(test);
                     std::filesystem::remove(r.folder() / "KLT50 Programmer.ini");
                   },
                   true,
                   "/KLT50 Programmer.ini is missing: the title becomes \"Vexa Firmware Update\""},
        ReasonCase{"NoFirmwareForHardware2",
                   [](ProgramTest& test, klt50::DeviceOptions& d) {
                     // With hardware version 2, a 20000-byte image (shorter than the full 24832)
                     // gives a reason that names where the image ends.
                     d.hardware_version = 2;
                     static_cast<FailureReasons&>(test).ship(20000);
                   },
                   true, "holds no firmware for hardware version 2: it ends at byte 20000"},
        ReasonCase{"ImageOfErasedBytesOnly",
                   [](ProgramTest& test, klt50::DeviceOptions&) {
                     // A full-length image of 0xFF bytes, scrambled like any other, which
                     // descrambles back to nothing but 0xFF.
                     static_cast<FailureReasons&>(test).write_file(
                         "fw.bin", scramble_at(std::vector<std::uint8_t>(kFullImage, 0xFF), 0));
                   },
                   true, "its image descrambles to 0xFF only"},
        ReasonCase{
            "InitUnanswered",
            [](ProgramTest&, klt50::DeviceOptions& d) { d.silent[CMD_INIT_BOOTLOADER] = -1; }, true,
            "the bootloader did not answer INIT_BOOTLOADER after 5 attempts"},
        ReasonCase{"EraseUnanswered",
                   [](ProgramTest&, klt50::DeviceOptions& d) { d.silent[CMD_ERASE] = -1; }, true,
                   "the bootloader did not answer ERASE after 5 attempts"},
        ReasonCase{"BlockNeverVerifies",
                   [](ProgramTest&, klt50::DeviceOptions& d) { d.corrupt_reads[0x2300] = -1; },
                   true, "the block at address 0x2300 did not verify after 5 attempts"},
        ReasonCase{"DeviceDisconnected",
                   [](ProgramTest&, klt50::DeviceOptions& d) { d.vanish_after_blocks = 20; }, true,
                   "the KLT50 was disconnected at the block at address 0x3400; connect it again "
                   "and run the update again"},
        ReasonCase{"ChecksumUnacknowledged",
                   [](ProgramTest&, klt50::DeviceOptions& d) { d.silent[CMD_CHECKSUM] = -1; }, true,
                   "the checksum 0x"}),
    CaseName());

// Something other than a file under the firmware file's name is refused without blocking: a FIFO
// (which would block the open until a writer came), and on Windows, which has no FIFOs, a device.
#ifdef _WIN32
const ReasonCase kNotAFile{"ImageADevice",
                           [](ProgramTest& test, klt50::DeviceOptions&) {
                             // The settings point the image at NUL, a device name on Windows,
                             // which is not a regular file.
                             static_cast<FailureReasons&>(test).write_settings(
                                 "KLT50 Programmer.ini", "NUL", "KLT50 Programmer");
                           },
                           true, "/NUL is not a regular file"};
#else
// The FIFO takes the shipped image's place at the same path, so only the kind of file differs from
// a good run.
const ReasonCase kNotAFile{"ImageAFifo",
                           [](ProgramTest& test, klt50::DeviceOptions&) {
                             auto& r = static_cast<FailureReasons&>(test);
                             std::filesystem::remove(r.folder() / "fw.bin");
                             ::mkfifo((r.folder() / "fw.bin").c_str(), 0600);
                           },
                           true, "/fw.bin is not a regular file"};
#endif
// A separate instantiation runs the platform's case through the same test body, under its own
// prefix.
INSTANTIATE_TEST_SUITE_P(SystemFiles, FailureReasons, ::testing::Values(kNotAFile), CaseName());

TEST_F(ProgramTest, NoRunningServiceIsSaidSo) {
  // The wrapper is built on the fixture's service but lists no service. It is installed with the
  // fixture's clock and UI for this run.
  NothingRunning nothing(*midi_);
  const host::Installed installed(&clock_, &ui_, &nothing);
  EXPECT_EQ(run(), kExitNoDevice);
  EXPECT_NE(reported().find("no MIDI service is running (neither an ALSA sequencer nor a JACK "
                            "server)"),
            std::string::npos);
}

TEST_F(ProgramTest, AProgressWindowThatCannotBeShownIsSaidOnceAndTheUpdateGoesOn) {
  attach_device();
  ship();
  // The scripted UI fails to load the progress window. The update must still succeed, and the note
  // must appear exactly once.
  ui_.window_loads = false;
  EXPECT_EQ(run(), kExitUpdated);
  const std::string text = reported();
  const std::string note =
      "the progress window cannot be shown: " + folder_.string() + "/main.ui cannot be loaded";
  // Searching again from one past the first match would find any second copy of the note.
  const auto at = text.find(note);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(note, at + 1), std::string::npos) << "said once";
}

TEST_F(ProgramTest, WithoutOptionsTheAlertsStayAsTheyWere) {
  attach_device();
  ship();
  // Three answers of 1 cover the two confirmations and the success alert.
  ui_.answers = {1, 1, 1};
  EXPECT_EQ(run(), kExitUpdated);
  ASSERT_EQ(ui_.alerts.size(), 3u);
  // With no options nothing is reported, and no alert carries detailed text.
  EXPECT_EQ(reported(), "");
  for (const auto& alert : ui_.alerts) EXPECT_EQ(alert.detail, "");
}

TEST_F(ProgramTest, ImageOptionTakesItsFileAndTheSettingsStillGiveTheTitle) {
  attach_device();
  // Both settings files name missing.bin, so a success shows the image came from --image. The
  // headline still follows the settings' title.
  write_settings("KLT50 Programmer.ini", "missing.bin", "Studio Update");
  write_settings("Studio Update.ini", "missing.bin", "Studio Update");
  const auto file = scramble_at(plain_image(kFullImage, 4), 0);
  write_file("elsewhere.bin", file);
  ProgramOptions options;
  options.image = (folder_ / "elsewhere.bin").string();

  EXPECT_EQ(run(options), kExitUpdated);
  EXPECT_EQ(ui_.alerts.back().headline, "Studio Update");
  const auto flash = device().flash();
  const auto expected = expected_blocks(file, 0, 97);
  // The flash must hold all 97 expected blocks, starting at 0x2000.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.data() + 0x2000));
}

TEST_F(ProgramTest, PortOptionTriesOnlyThatDestination) {
  // A second device is added first. With --port, every message must go to the destination named
  // KLT50.
  klt50::VirtualKlt50 decoy_free_other;
  midi_->add_device(decoy_free_other.endpoints("Other KLT50"));
  attach_device();
  ship();
  ProgramOptions options;
  options.port = "KLT50";
  EXPECT_EQ(run(options), kExitUpdated);
  for (const auto& message : midi_->sent()) EXPECT_EQ(message.destination, "KLT50");

  TearDown();
  SetUp();
  attach_device();
  ship();
  // A port that names no destination sends nothing and says which name was not found.
  options.port = "Nobody";
  EXPECT_EQ(run(options), kExitNoDevice);
  EXPECT_TRUE(midi_->sent().empty());
  EXPECT_NE(reported().find("no MIDI destination named or at \"Nobody\""), std::string::npos);
}

TEST_F(ProgramTest, ListShowsTheEndpointsTheCandidatesAndTheAnswersAndSendsOnlyTheQuery) {
  klt50::DeviceOptions silent;
  silent.silent[klt50::kIdentityCode] = -1;
  klt50::VirtualKlt50 mute(silent);
  // Mute is added before KLT50, so it becomes endpoint 1 and is listed and queried first.
  midi_->add_device(mute.endpoints("Mute"));
  attach_device();
  // The listing goes to a temporary stream, which is rewound and read back whole.
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(ListMidiPorts(out), kExitUpdated);
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += char(c);
  std::fclose(out);
  EXPECT_EQ(text,
            "MIDI services: the virtual MIDI service\n"
            "Destinations (the program sends to them):\n  Mute [1:0]\n  KLT50 [2:0]\n"
            "Sources (the program listens to them):\n  Mute [1:0]\n  KLT50 [2:0]\n"
            "Candidates, in the order discovery tries them (destination -> sources):\n"
            "  Mute [1:0] -> Mute [1:0]\n  KLT50 [2:0] -> KLT50 [2:0]\n"
            "Identity query:\n  Mute [1:0]: no answer within 100 ms\n"
            "  KLT50 [2:0]: hardware version 1\n");
  // Each message sent during the listing is the identity query. Afterwards no port may be left
  // open.
  for (const auto& message : midi_->sent()) {
    EXPECT_EQ(message.bytes,
              std::vector<std::uint8_t>(std::begin(FindDeviceString), std::end(FindDeviceString)));
  }
  EXPECT_EQ(midi_->open_ports(), 0);
}

// --list ends with 0 only when a device answered the identity query: with no candidate at all, or
// with one that keeps silent, it ends with 4. Stopped (Ctrl-C) while it queries, it queries no
// further candidate and ends with 3, as a cancel.
TEST_F(ProgramTest, ListStatusTellsWhetherADeviceAnswered) {
  struct Case {
    const char* name;
    bool device;
    bool answers;
    bool stops;  // the device asks the program to stop as its query reaches it
    int status;
  };
  // In the stop case, a wrapper device named "Stopping" is added before the main device. Its query
  // stops the run, so the main device, also silent, must not be queried.
  for (const Case& c :
       {Case{"answered", true, true, false, 0}, Case{"silent", true, false, false, 4},
        Case{"no endpoint", false, false, false, 4}, Case{"interrupted", true, false, true, 3}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    klt50::DeviceOptions options;
    if (!c.answers) options.silent[klt50::kIdentityCode] = klt50::kAlways;
    klt50::VirtualKlt50 stopped(options);
    // Built in every case but added only when the case stops. It wraps a device with the case's
    // options and acts at the identity query.
    StopAtCommand stopping(stopped, klt50::kIdentityCode);
    if (c.stops) midi_->add_device({"Stopping", "Stopping", &stopping});
    if (c.device) attach_device(options);
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(ListMidiPorts(out), c.status);
    std::fclose(out);
    if (c.stops) {
      // A nonzero count would mean discovery went on to the next candidate after the stop.
      EXPECT_EQ(device().counters().identity_queries, 0) << "queried after the stop";
    }
  }
}

// The trace of a short update: a line per message in order, each wait's outcome, the candidate
// and the outcome.
TEST_F(ProgramTest, TraceOfAShortUpdate) {
  attach_device();
  ship(200);  // one block, then the checksum fill
  const std::string path = (folder_ / "trace.txt").string();
  ProgramOptions options;
  options.trace = path;
  ASSERT_EQ(run(options), kExitUpdated);

  std::ifstream in(path);
  // Each line is cut just after "ms  ", so only the message text is compared.
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.substr(line.find("ms  ") + 4));
  // Collects, in order, the lines that begin with the prefix.
  const auto starting = [&lines](const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  };
  // Sent: identity, init, erase, write, read, checksum, finish.
  const auto out = starting("out KLT50  ");
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0], "out KLT50  11 bytes: F0 00 4E 71 00 06 00 00 02 01 F7");
  EXPECT_EQ(out[1], "out KLT50  16 bytes: F0 00 06 00 00 00 00 00 00 00 00 05 0A 08 08 F7");
  // The fourth message sent is the block's write. Only its start is fixed, because the rest is
  // image data.
  EXPECT_TRUE(out[3].starts_with("out KLT50  528 bytes: F0 00 01 00 00 00 00 02 00 00 00"));
  // Received: a reply to each but the finish.
  const auto in_lines = starting("in  KLT50  ");
  // Six replies, one for each message but the finish, and one wait outcome for each of them.
  ASSERT_EQ(in_lines.size(), 6u);
  EXPECT_EQ(in_lines[0], "in  KLT50  5 bytes: F0 00 01 01 F7");
  EXPECT_TRUE(in_lines[4].starts_with("in  KLT50  516 bytes: F0 00 03 "));
  EXPECT_EQ(starting("wait: reply after ").size(), 6u);
  // The only device is endpoint 1 on both sides.
  EXPECT_EQ(
      starting("candidate: out \"KLT50\" [1:0] in \"KLT50\" [1:0]: hardware version 1").size(), 1u);
  EXPECT_EQ(lines.back(), "outcome: the update succeeded");
  // In order: each reply after the message it answers.
  const auto position = [&lines](const std::string& line) {
    // Returns a line's index, or the line count if the line is absent.
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(position(out[0]), position(in_lines[0]));
  EXPECT_LT(position(in_lines[0]), position(out[1]));
}

TEST_F(ProgramTest, WithoutTraceNothingIsWritten) {
  attach_device();
  // 256 bytes, exactly one block.
  ship(256);
  EXPECT_EQ(run(), kExitUpdated);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "trace.txt"));
  EXPECT_EQ(reported(), "");
}

}  // namespace
