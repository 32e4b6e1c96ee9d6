// The update from discovery to the final checksum, against the virtual KLT50.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/main.h"
#include "host/midi/forwarding_service.h"
#include "midi/macmidi.h"
#include "platform/report.h"
#include "platform/trace.h"
#include "protocol/wire.h"
#include "tests/app/scenario.h"
#include "update/update.h"

namespace {

constexpr std::uint32_t kFirstBlock = 0x2000;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kFullImage = 24832;  // 97 blocks
// How long the device is given to answer each command, and how far past it a wait may end: at the
// first reading of the flag past the time-out, which the virtual clock makes 1 ms.
constexpr std::uint32_t kReplyTimeoutMs = 2000;
constexpr std::uint32_t kTimeoutOvershootMs = 1;

// Names parameterised cases after their `name` field.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& param_info) const {
    return param_info.param.name;
  }
};

// Unplugs the device (the service's first) just before the first command with `code` goes out to
// it: the whole device, or its source alone (as a device whose output port goes while its input
// port stays): from then on that source is gone, and nothing from it arrives. Notes the time.
class UnplugOnCommand final : public host::ForwardingMidiService {
 public:
  enum class Part { kDevice, kSource };
  UnplugOnCommand(host::VirtualMidiService& inner, host::Clock& clock, std::uint8_t code,
                  Part part = Part::kDevice)
      : ForwardingMidiService(inner), service_(inner), clock_(clock), code_(code), part_(part) {}
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    if (at_ms < 0 && request->bytesToSend > wire::kFrameCodeIndex &&
        request->data[wire::kFrameCodeIndex] == code_) {
      at_ms = static_cast<std::int64_t>(clock_.now_ms());
      if (part_ == Part::kDevice) {
        service_.remove_device(1);
      } else {
        gone_source_ = service_.source(0);
        inner().disconnect_source(input_port_, gone_source_);
        const host::MIDINotification removed{host::MIDINotificationMessageID::kMIDIMsgObjectRemoved,
                                             sizeof(host::MIDINotification)};
        if (notify_ != nullptr) notify_(&removed, notify_ref_con_);
      }
    }
    return inner().send_sysex(port, request);
  }
  bool connect_source(host::MidiHandle input_port, host::MidiHandle source) override {
    input_port_ = input_port;
    return inner().connect_source(input_port, source);
  }
  bool endpoint_gone(host::MidiHandle endpoint) override {
    return (endpoint != 0 && endpoint == gone_source_) || inner().endpoint_gone(endpoint);
  }
  void set_notification_proc(host::MIDINotifyProc proc, void* ref_con) override {
    notify_ = proc;
    notify_ref_con_ = ref_con;
    inner().set_notification_proc(proc, ref_con);
  }
  std::int64_t at_ms = -1;  // when it was unplugged

 private:
  host::VirtualMidiService& service_;
  host::Clock& clock_;
  std::uint8_t code_;
  Part part_;
  host::MidiHandle input_port_ = 0;
  host::MidiHandle gone_source_ = 0;
  host::MIDINotifyProc notify_ = nullptr;
  void* notify_ref_con_ = nullptr;
};

// Completes every message from the first with command `code` on with `result` and `why`, without
// passing it on: refused, as the ALSA sequencer refuses a kernel port's events without a
// subscription; disconnected, as a service whose device or server has gone although the
// endpoints are still listed. Counts those messages, and notes the time of the first.
class FailFromCommand final : public host::ForwardingMidiService {
 public:
  FailFromCommand(host::MidiService& inner, host::Clock& clock, std::uint8_t code,
                  host::SendResult result, const char* why)
      : ForwardingMidiService(inner), clock_(clock), code_(code), result_(result), why_(why) {}
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    if (failed == 0 && !(request->bytesToSend > wire::kFrameCodeIndex &&
                         request->data[wire::kFrameCodeIndex] == code_)) {
      return inner().send_sysex(port, request);
    }
    if (failed++ == 0) at_ms = static_cast<std::int64_t>(clock_.now_ms());
    host::fail_request(request, result_, why_);
    request->complete.store(true, std::memory_order_release);
    return true;
  }
  int failed = 0;
  std::int64_t at_ms = -1;

 private:
  host::Clock& clock_;
  std::uint8_t code_;
  host::SendResult result_;
  const char* why_;
};

// Notes the clock's time of every message that goes out.
class TimeOfLastSend final : public host::ForwardingMidiService {
 public:
  TimeOfLastSend(host::MidiService& inner, host::Clock& clock)
      : ForwardingMidiService(inner), clock_(clock) {}
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    at_ms = clock_.now_ms();
    return inner().send_sysex(port, request);
  }
  std::uint64_t at_ms = 0;

 private:
  host::Clock& clock_;
};

class UpdateSequence : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    ASSERT_TRUE(StartMidiClient());
  }

  // Settings naming "fw.bin", read by discovery and by the update alike.
  void ship(const std::vector<std::uint8_t>& file) {
    write_settings("KLT50 Programmer.ini", "fw.bin", "KLT50 Programmer");
    write_file("fw.bin", file);
  }

  // The device holds `expected` from the first block on, and 0xFF after it up to 0x8100.
  void expect_flash(const std::vector<std::uint8_t>& expected) {
    const auto flash = device().flash();
    const auto* first = flash.data() + kFirstBlock;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first)) << "written blocks differ";
    EXPECT_TRUE(std::all_of(first + expected.size(), flash.data() + klt50::kFirmwareEnd,
                            [](std::uint8_t b) { return b == 0xFF; }))
        << "bytes written past the image";
  }

  void expect_success_verified_by_device() {
    const auto d = device();
    ASSERT_TRUE(d.received_checksum().has_value());
    EXPECT_EQ(*d.received_checksum(), d.computed_checksum());
    EXPECT_TRUE(d.finished());
  }

  // Runs the update with the trace on, and returns its result and how long each wait that timed
  // out lasted, as the trace says ("wait: no reply, time-out after N ms").
  // Also the trace's lines that contain `part`.
  struct TracedUpdate {
    bool updated;
    std::vector<std::uint32_t> timeouts;
    std::vector<std::string> lines;
    std::size_t count(std::string_view part) const {
      return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [part](auto& l) {
        return l.find(part) != std::string::npos;
      }));
    }
  };
  TracedUpdate traced_update() {
    const std::string path = (folder_ / "trace.txt").string();
    EXPECT_TRUE(OpenTrace(path.c_str()));
    TracedUpdate traced{UpdateFirmware(), {}, {}};
    CloseTrace();
    constexpr std::string_view kTimeout = "wait: no reply, time-out after ";
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(kTimeout);
      if (at != std::string::npos) {
        traced.timeouts.push_back(std::uint32_t(std::stoul(line.substr(at + kTimeout.size()))));
      }
      traced.lines.push_back(line);
    }
    return traced;
  }

  // Each of the waits lasted the reply time-out, neither less nor more.
  static void expect_reply_timeouts(const std::vector<std::uint32_t>& timeouts, std::size_t count) {
    EXPECT_EQ(timeouts.size(), count);
    for (const std::uint32_t waited : timeouts) {
      EXPECT_GE(waited, kReplyTimeoutMs);
      EXPECT_LE(waited, kReplyTimeoutMs + kTimeoutOvershootMs);
    }
  }

  static std::vector<std::uint32_t> addresses(std::size_t blocks) {
    std::vector<std::uint32_t> result;
    for (std::size_t k = 0; k < blocks; ++k)
      result.push_back(kFirstBlock + std::uint32_t(k * kBlock));
    return result;
  }
};

struct LengthCase {
  const char* name;
  std::uint8_t hardware;
  std::size_t file_length;
  std::size_t image_offset;  // where this hardware's image starts in the file
  std::size_t blocks;        // blocks written
};

class ImageLengths : public UpdateSequence, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ImageLengths, WritesTheBlocksTheImageFillsAndTheDeviceAgreesOnTheChecksum) {
  const auto& c = GetParam();
  klt50::DeviceOptions options;
  options.hardware_version = c.hardware;
  attach_device(options);
  const auto file = scramble_at(plain_image(c.file_length, 7), 0);
  ship(file);

  EXPECT_TRUE(UpdateFirmware());

  EXPECT_EQ(device().write_addresses(), addresses(c.blocks));
  EXPECT_EQ(device().read_addresses(), addresses(c.blocks));
  expect_flash(expected_blocks(file, c.image_offset, c.blocks));
  expect_success_verified_by_device();
  EXPECT_EQ(count_sent(CMD_CHECKSUM), 1);
  EXPECT_EQ(count_sent(CMD_FINISH), 1);
  EXPECT_EQ(commands_sent().back(), CMD_FINISH);
  EXPECT_FALSE(ui_.window_open);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ImageLengths,
    ::testing::Values(
        // A file longer than one image: 97 blocks, the rest never read.
        LengthCase{"Longer", 1, 30000, 0, 97}, LengthCase{"Full", 1, kFullImage, 0, 97},
        // 96 blocks from the file, then a 97th of descrambled fill at 32768.
        LengthCase{"Exactly96Blocks", 1, 24576, 0, 97},
        // The fourth block holds 232 image bytes and 24 fill bytes.
        LengthCase{"Short", 1, 1000, 0, 4},
        // The fifth block is only descrambled fill.
        LengthCase{"FourBlocks", 1, 1024, 0, 5},
        // Hardware 2 takes the image at 32768, descrambled from keystream byte 32768.
        LengthCase{"Hardware2", 2, 65536, 32768, 97},
        LengthCase{"Hardware2Short", 2, 32768 + 1000, 32768, 4}),
    CaseName());

// The file is read as the bytes it holds, on every system: an end-of-file byte (0x1A), a CR LF
// pair, a CR before a block's end and LF after it, and NUL bytes, each where a block begins or
// ends, reach the device unchanged (a read in text mode would end at the 0x1A or fold the pairs,
// and send too few or wrong blocks). The stored bytes are the file's, not the plain image's, since
// the file is what is read.
TEST_F(UpdateSequence, EveryByteOfTheFileIsReadAsItIs) {
  struct Bytes {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  const Bytes placed[] = {
      {0, {0x1A, 0x0D, 0x0A}},                 // the file's first bytes
      {kBlock - 2, {0x0D, 0x0A}},              // a pair that ends block 0
      {2 * kBlock - 1, {0x0D, 0x0A}},          // a pair split across blocks 1 and 2
      {3 * kBlock - 1, {0x1A, 0x1A}},          // end-of-file bytes on both sides of an edge
      {4 * kBlock - 1, {0x00, 0x00}},          // NULs on both sides of an edge
      {5 * kBlock, {0x0A, 0x0D, 0x0A, 0x0D}},  // lone LF and CR with a pair between them
      {kFullImage - 1, {0x1A}},                // the file's last byte
  };
  auto file = scramble_at(plain_image(kFullImage, 5), 0);
  for (const Bytes& p : placed) std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + p.at);
  attach_device();
  ship(file);

  ASSERT_TRUE(UpdateFirmware());

  EXPECT_EQ(device().write_addresses(), addresses(97));
  expect_flash(expected_blocks(file, 0, 97));
  expect_success_verified_by_device();
}

TEST_F(UpdateSequence, Hardware2NeverSendsTheOtherImage) {
  klt50::DeviceOptions options;
  options.hardware_version = 2;
  attach_device(options);
  auto file = scramble_at(plain_image(65536, 3), 0);
  ship(file);

  ASSERT_TRUE(UpdateFirmware());

  // The block at 8192 carries file bytes 32768..33023 descrambled with keystream 32768..33023.
  const auto flash = device().flash();
  const auto expected = expected_blocks(file, 32768, 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.data() + kFirstBlock));
  const auto other = expected_blocks(file, 0, 1);
  EXPECT_FALSE(std::equal(other.begin(), other.end(), flash.data() + kFirstBlock));
}

TEST_F(UpdateSequence, OtherHardwareTakesTheImageAtTheStartOfTheFile) {
  klt50::DeviceOptions options;
  options.hardware_version = 3;
  attach_device(options);
  const auto plain = plain_image(kFullImage, 5);
  ship(scramble_at(plain, 0));

  ASSERT_TRUE(UpdateFirmware());

  const auto flash = device().flash();
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), flash.data() + kFirstBlock));
}

// A file without a single firmware byte for the device's hardware would leave it erased with
// nothing written; the update refuses it before sending anything to the bootloader.
struct EmptyImageCase {
  const char* name;
  std::uint8_t hardware;
  std::size_t file_length;
};

class ImageWithoutFirmware : public UpdateSequence,
                             public ::testing::WithParamInterface<EmptyImageCase> {};

TEST_P(ImageWithoutFirmware, FailsBeforeTheBootloaderIsTouched) {
  klt50::DeviceOptions options;
  options.hardware_version = GetParam().hardware;
  attach_device(options);
  ship(scramble_at(plain_image(GetParam().file_length, 1), 0));

  EXPECT_FALSE(UpdateFirmware());

  EXPECT_EQ(commands_sent(), std::vector<std::uint8_t>{0}) << "only the identity query";
  EXPECT_EQ(count_log("create main/MainWindow"), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageWithoutFirmware,
                         ::testing::Values(EmptyImageCase{"Empty", 1, 0},
                                           EmptyImageCase{"Hardware2Exactly32768", 2, 32768},
                                           EmptyImageCase{"Hardware2Shorter", 2, 20000}),
                         CaseName());

// Real-time bytes inside every reply, as a device sending active sensing or a bridge passing
// clocks between the pieces of a long SysEx delivers them, neither hide the device nor fail a
// read-back.
TEST_F(UpdateSequence, RealTimeBytesInsideRepliesLeaveTheUpdateWhole) {
  for (const klt50::DeviceOptions& options :
       {klt50::DeviceOptions{.realtime_inside_at = 2},
        klt50::DeviceOptions{.realtime_inside_every = 7, .packet_size = 5}}) {
    TearDown();
    SetUp();
    attach_device(options);
    const auto file = scramble_at(plain_image(kFullImage, 8), 0);
    ship(file);

    EXPECT_TRUE(UpdateFirmware());
    expect_flash(expected_blocks(file, 0, 97));
    expect_success_verified_by_device();
    EXPECT_EQ(count_sent(CMD_WRITE_BLOCK), 97) << "no block needed a second attempt";
  }
}

TEST_F(UpdateSequence, ProgressRunsFrom5To100) {
  attach_device();
  ship(scramble_at(plain_image(kFullImage, 2), 0));

  ASSERT_TRUE(UpdateFirmware());

  std::vector<int> expected{5, 10};
  for (std::int32_t address = 0x2000; address <= 0x8000; address += 256) {
    expected.push_back(address * 100 / 0x8000);
  }
  EXPECT_EQ(ui_.bar_values, expected);
  EXPECT_EQ(std::vector<int>(ui_.bar_values.begin(), ui_.bar_values.begin() + 6),
            (std::vector<int>{5, 10, 25, 25, 26, 27}));
  EXPECT_EQ(ui_.bar_values.back(), 100);
  EXPECT_EQ(ui_.bar_values[ui_.bar_values.size() - 2], 99);
  EXPECT_EQ(count_log("text Initialising Bootloader..."), 1);
  EXPECT_EQ(count_log("text Erasing Firmware..."), 1);
  EXPECT_EQ(count_log("text Firmware update in progress..."), 97);
  // An event and Sleep(0) after each block but the last.
  EXPECT_EQ(count_log("loop 0"), 96);
}

TEST_F(UpdateSequence, ChecksumFillCountsTheRestOfTheAreaWithoutSendingIt) {
  attach_device();
  ship(scramble_at(plain_image(1000, 4), 0));

  ASSERT_TRUE(UpdateFirmware());

  // 4 blocks sent; the checksum then covers 92 blocks of 0xFF (9216..32767), 50 ms apart.
  EXPECT_EQ(count_sent(CMD_WRITE_BLOCK), 4);
  EXPECT_EQ(count_log("loop 50"), 92);
  EXPECT_EQ(ui_.bar_values.back(), 100);
  expect_success_verified_by_device();
}

// Retries of one block: the first failure is retried at once, later ones after an event and a
// 100 ms pause; five failures end the update.
struct RetryCase {
  const char* name;
  int corrupt_reads;  // of the block at 0x2100; -1: always
  int writes;         // of that block
  int pauses;         // 100 ms pauses
  bool result;
};

class BlockRetries : public UpdateSequence, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(BlockRetries, RetryAsTheDeviceAllows) {
  const auto& c = GetParam();
  klt50::DeviceOptions options;
  options.corrupt_reads[0x2100] = c.corrupt_reads;
  attach_device(options);
  ship(scramble_at(plain_image(kFullImage, 9), 0));

  EXPECT_EQ(UpdateFirmware(), c.result);

  const auto writes = device().write_addresses();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x2100u), c.writes);
  const auto reads = device().read_addresses();
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x2100u), c.writes);
  EXPECT_EQ(count_log("loop 100"), c.pauses);
  if (c.result) {
    expect_success_verified_by_device();
    EXPECT_EQ(count_log("event"), 96 + c.pauses);
  } else {
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x2200u), 0) << "no block after it";
    EXPECT_EQ(count_sent(CMD_CHECKSUM), 0);
    EXPECT_EQ(count_sent(CMD_FINISH), 0);
    EXPECT_FALSE(ui_.window_open);
  }
}

INSTANTIATE_TEST_SUITE_P(Attempts, BlockRetries,
                         ::testing::Values(RetryCase{"SecondAttempt", 1, 2, 0, true},
                                           RetryCase{"ThirdAttempt", 2, 3, 1, true},
                                           RetryCase{"FifthAttempt", 4, 5, 3, true},
                                           RetryCase{"Never", -1, 5, 4, false}),
                         CaseName());

// A step that never answers: five sends, each followed by a wait of the reply time-out, and no
// longer.
struct SilentCase {
  const char* name;
  std::uint8_t silent;
  std::vector<std::uint8_t> expected;
};

class SilentBootloader : public UpdateSequence, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentBootloader, GivesUpAfterFiveAttempts) {
  klt50::DeviceOptions options;
  options.silent[GetParam().silent] = -1;
  attach_device(options);
  ship(scramble_at(plain_image(kFullImage, 1), 0));
  const auto start = clock_.now_ms();

  const auto [updated, timeouts, lines] = traced_update();
  EXPECT_FALSE(updated);

  EXPECT_EQ(commands_sent(), GetParam().expected);
  expect_reply_timeouts(timeouts, 5);
  // Five time-outs, with the exchanges and pauses around them well inside a sixth.
  const auto elapsed = clock_.now_ms() - start;
  EXPECT_GE(elapsed, 5u * kReplyTimeoutMs);
  EXPECT_LT(elapsed, 6u * kReplyTimeoutMs);
  EXPECT_FALSE(ui_.window_open);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SilentBootloader,
    ::testing::Values(SilentCase{"Init", CMD_INIT_BOOTLOADER, {0, 6, 6, 6, 6, 6}},
                      SilentCase{"Erase", CMD_ERASE, {0, 6, 5, 5, 5, 5, 5}},
                      // Each write is acknowledged; its read-back never comes.
                      SilentCase{
                          "ReadBack", CMD_READ_BLOCK, {0, 6, 5, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3}}),
    CaseName());

TEST_F(UpdateSequence, MissingChecksumReplyStillFinishesButFails) {
  klt50::DeviceOptions options;
  options.silent[CMD_CHECKSUM] = -1;
  attach_device(options);
  ship(scramble_at(plain_image(kFullImage, 1), 0));

  const auto [updated, timeouts, lines] = traced_update();
  EXPECT_FALSE(updated);

  expect_reply_timeouts(timeouts, 1);  // the checksum's, and only it
  const auto codes = commands_sent();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[codes.size() - 2], CMD_CHECKSUM);
  EXPECT_EQ(codes.back(), CMD_FINISH);
  EXPECT_TRUE(device().finished());
}

TEST_F(UpdateSequence, NoDeviceSendsNothingAndOpensNothing) {
  write_settings("KLT50 Programmer.ini", "fw.bin", "KLT50 Programmer");
  EXPECT_FALSE(UpdateFirmware());
  EXPECT_TRUE(midi_->sent().empty());
  EXPECT_EQ(count_log("create main/MainWindow"), 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);  // the not-found alert
}

TEST_F(UpdateSequence, MissingImageFileFailsBeforeTheWindowOpens) {
  attach_device();
  write_settings("KLT50 Programmer.ini", "nowhere.bin", "KLT50 Programmer");
  EXPECT_FALSE(UpdateFirmware());
  EXPECT_EQ(commands_sent(), std::vector<std::uint8_t>{0});
  EXPECT_EQ(count_log("create main/MainWindow"), 0);
}

// Which settings file names the image and the title.
TEST_F(UpdateSequence, WithoutSettingsNamedAfterTheProgramTheDefaultTitlesFileIsRead) {
  attach_device();
  write_settings("Vexa Firmware Update.ini", "fw.bin", "Shop Title");
  write_file("fw.bin", scramble_at(plain_image(kFullImage, 1), 0));

  EXPECT_TRUE(UpdateFirmware());
  EXPECT_STREQ(app_title, "Shop Title");
  EXPECT_EQ(ui_.window_title, "Shop Title");
}

TEST_F(UpdateSequence, TheTitleReadByDiscoveryNamesTheUpdatesSettingsFile) {
  attach_device();
  write_settings("KLT50 Programmer.ini", "wrong.bin", "Second");
  write_settings("Second.ini", "fw.bin", nullptr);
  write_file("fw.bin", scramble_at(plain_image(kFullImage, 1), 0));

  EXPECT_TRUE(UpdateFirmware());
  // Second.ini has no title: the default applies from then on.
  EXPECT_STREQ(app_title, "Vexa Firmware Update");
  EXPECT_EQ(ui_.window_title, "Vexa Firmware Update");
}

TEST_F(UpdateSequence, AnEmptyImageNameNamesTheFolderWhichIsNoImage) {
  attach_device();
  write_settings("KLT50 Programmer.ini", nullptr, "KLT50 Programmer");
  EXPECT_FALSE(UpdateFirmware());
  EXPECT_STREQ(bin_filename, app_path);
  EXPECT_EQ(commands_sent(), std::vector<std::uint8_t>{0});
}

// Unplugged at the write of its 21st block: the update fails at once, without a time-out, a retry
// or a retry's pause, sends nothing more (and tries nothing more: the trace has the one read-back
// that found the device gone), and says where.
TEST_F(UpdateSequence, ADeviceThatVanishesMidUpdateFailsAtOnceAndSaysWhere) {
  TimeOfLastSend timed(*midi_, clock_);
  const host::Installed installed(&clock_, &ui_, &timed);
  klt50::DeviceOptions options;
  options.vanish_after_blocks = 20;
  attach_device(options);
  ship(scramble_at(plain_image(kFullImage, 1), 0));
  ResetReport();

  const std::uint64_t start = clock_.now_ms();
  const TracedUpdate traced = traced_update();
  EXPECT_FALSE(traced.updated);
  EXPECT_LT(clock_.now_ms() - start, 2000u) << "ended by a time-out";
  EXPECT_LE(clock_.now_ms() - timed.at_ms, kTimeoutOvershootMs)
      << "the update went on after the write the device vanished at";
  EXPECT_EQ(count_log("loop 100"), 0) << "a retry's pause";
  EXPECT_EQ(traced.count("out: not sent"), 1u) << "messages tried after the device had gone";
  EXPECT_EQ(count_sent(CMD_WRITE_BLOCK), 21);
  EXPECT_EQ(count_sent(CMD_READ_BLOCK), 20) << "nothing after the write it vanished at";
  EXPECT_EQ(count_sent(CMD_CHECKSUM), 0);
  EXPECT_EQ(count_sent(CMD_FINISH), 0);
  EXPECT_FALSE(ui_.window_open);
  EXPECT_EQ(ReportedFailureKind(), FailureKind::kUpdate);
  EXPECT_STREQ(ReportedFailure(),
               "the KLT50 was disconnected at the block at address 0x3400; connect it again and "
               "run the update again");
  EXPECT_TRUE(MidiDeviceGone());
}

// Where the device goes decides what the reason names; the update ends as the device goes, with
// no time-out and no further attempt (the trace notes each message not sent to a device that has
// gone: the one that found it gone, and the FINISH that follows a checksum). A device whose source
// alone goes (its destination still listed) has gone too.
TEST_F(UpdateSequence, TheReasonNamesTheStepTheDeviceWentAwayIn) {
  using Part = UnplugOnCommand::Part;
  struct Case {
    const char* name;
    std::uint8_t vanish_at;  // the command whose sending unplugs the device
    Part part;
    std::size_t not_sent;
    const char* reason;
  };
  const Case cases[] = {
      {"init", CMD_INIT_BOOTLOADER, Part::kDevice, 1,
       "the KLT50 was disconnected during INIT_BOOTLOADER"},
      {"erase", CMD_ERASE, Part::kDevice, 1, "the KLT50 was disconnected during ERASE"},
      {"checksum", CMD_CHECKSUM, Part::kDevice, 2,
       "the KLT50 was disconnected before it acknowledged the checksum"},
      // Its write goes out; the read-back finds the device gone.
      {"its source alone, at the first block", CMD_WRITE_BLOCK, Part::kSource, 1,
       "the KLT50 was disconnected at the block at address 0x2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UnplugOnCommand unplug(*midi_, clock_, c.vanish_at, c.part);
    const host::Installed installed(&clock_, &ui_, &unplug);
    attach_device();
    ship(scramble_at(plain_image(kFullImage, 1), 0));
    ResetReport();
    const TracedUpdate traced = traced_update();
    EXPECT_FALSE(traced.updated);
    EXPECT_TRUE(std::string(ReportedFailure()).starts_with(c.reason)) << ReportedFailure();
    EXPECT_EQ(traced.count("out: not sent"), c.not_sent);
    ASSERT_GE(unplug.at_ms, 0);
    EXPECT_LE(clock_.now_ms() - static_cast<std::uint64_t>(unplug.at_ms), kTimeoutOvershootMs)
        << "the update went on after the device had gone";
    EXPECT_EQ(count_sent(CMD_FINISH), 0);
  }
}

// A message that does not go out is no message sent, and the reason says why. One the MIDI
// service refuses leaves the step unanswered, after its attempts; one it completes as
// disconnected ends the update at once, as the device's going does, even while the device's
// endpoints are still listed.
TEST_F(UpdateSequence, AMessageThatDoesNotGoOutIsNamedInTheReason) {
  struct Case {
    const char* name;
    host::SendResult result;
    const char* why;
    int attempts;  // ERASE messages the update tried to send
    const char* reason;
  };
  const Case cases[] = {
      {"refused", host::SendResult::kRefused,
       "the ALSA sequencer refused the message: No such device", 5,
       "the bootloader did not answer ERASE after 5 attempts; the last message was not sent: the "
       "ALSA sequencer refused the message: No such device"},
      {"disconnected", host::SendResult::kDisconnected, "the JACK server has gone", 1,
       "the KLT50 was disconnected during ERASE; connect it again and run the update again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FailFromCommand failing(*midi_, clock_, CMD_ERASE, c.result, c.why);
    const host::Installed installed(&clock_, &ui_, &failing);
    attach_device();
    ship(scramble_at(plain_image(kFullImage, 1), 0));
    ResetReport();
    EXPECT_FALSE(UpdateFirmware());
    EXPECT_STREQ(ReportedFailure(), c.reason);
    EXPECT_EQ(failing.failed, c.attempts);
    EXPECT_EQ(device().counters().commands.count(CMD_ERASE), 0u) << "no erase reached the device";
    if (c.result == host::SendResult::kDisconnected) {
      EXPECT_LE(clock_.now_ms() - static_cast<std::uint64_t>(failing.at_ms), kTimeoutOvershootMs)
          << "the update went on after the send that found the device gone";
    }
  }
}

}  // namespace
