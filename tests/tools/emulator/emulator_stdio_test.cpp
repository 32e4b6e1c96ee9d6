// klt50-emulator --stdio: the device on standard input and output, as a web page's stand-in for
// Web MIDI drives it through pipes. Real processes and pipes; every wait is bounded, and nothing
// here depends on how long a step takes.
//
// The replies on standard output are judged against what the device itself answers to the same
// messages (Klt50Device, with the same options): the stream must carry every piece of every reply,
// real-time bytes included, in order, and nothing else.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/emulator/device_fixture.h"
#include "tests/tools/emulator/stdio_program.h"

namespace klt50_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Generous bounds for a loaded machine and a sanitizer; the exchanges take milliseconds.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kReplyLimit = std::chrono::seconds(10);
constexpr auto kExitLimit = std::chrono::seconds(20);
constexpr int kExitOk = 0;
// A reply delay that leaves the input ended well before the reply is due.
constexpr const char* kLateReplyMs = "300";
constexpr std::uint32_t kFirstBlock = 0x2000;

// Every byte the device answers to `messages`, in order.
Bytes device_answers(const std::vector<Bytes>& messages, klt50::DeviceOptions options = {}) {
  klt50::Klt50Device device(std::move(options));
  Bytes all;
  for (const Bytes& message : messages) {
    for (const klt50::Reply& reply : device.on_message(message.data(), message.size())) {
      all.insert(all.end(), reply.bytes.begin(), reply.bytes.end());
    }
  }
  return all;
}

// The messages of a short update: INIT, ERASE, three blocks written and read back, the checksum
// the device will compute, FINISH.
std::vector<Bytes> short_update() {
  constexpr int kBlocks = 3;
  std::vector<Bytes> messages = {identity_query(), frame(CMD_INIT_BOOTLOADER, 0),
                                 frame(CMD_ERASE, 0)};
  klt50::Klt50Device reference;
  for (int i = 0; i < kBlocks; ++i) {
    const auto address = static_cast<std::uint32_t>(kFirstBlock + i * wire::kBlockSize);
    messages.push_back(
        frame(CMD_WRITE_BLOCK, address, pattern_block(static_cast<std::uint8_t>(i))));
    messages.push_back(frame(CMD_READ_BLOCK, address));
  }
  for (const Bytes& message : messages) reference.on_message(message.data(), message.size());
  messages.push_back(frame(CMD_CHECKSUM, reference.computed_checksum()));
  messages.push_back(frame(CMD_FINISH, 0));
  return messages;
}

class EmulatorOnStdio : public ::testing::Test {
 protected:
  void start(std::vector<std::string> options) {
    options.insert(options.begin(), "--stdio");
    program_ = std::make_unique<StdioProgram>(KLT50_EMULATOR_PATH, options);
    ASSERT_TRUE(program_->started()) << "cannot start " << KLT50_EMULATOR_PATH;
    ASSERT_TRUE(program_->wait_for_error_line("ready", kStartLimit)) << program_->error();
  }

  // Sends the messages in pieces that split each of them, with a real-time byte between the
  // pieces.
  void send_split(const std::vector<Bytes>& messages) {
    for (const Bytes& message : messages) {
      const std::size_t cut = message.size() / 3;
      ASSERT_TRUE(program_->write(Bytes(message.begin(), message.begin() + cut)));
      ASSERT_TRUE(program_->write({klt50::kTimingClock}));
      ASSERT_TRUE(program_->write(Bytes(message.begin() + cut, message.end())));
    }
  }

  std::unique_ptr<StdioProgram> program_;
};

TEST_F(EmulatorOnStdio, UpdatesFromSplitMessagesAndEndsWithItsSummaryWhenTheInputEnds) {
  ASSERT_NO_FATAL_FAILURE(start({"--hw-version", "2"}));
  const std::vector<Bytes> messages = short_update();
  klt50::Klt50Device expected({.hardware_version = 2});
  for (const Bytes& message : messages) expected.on_message(message.data(), message.size());

  ASSERT_NO_FATAL_FAILURE(send_split(messages));
  const Bytes answers = device_answers(messages, {.hardware_version = 2});
  EXPECT_TRUE(program_->wait_for_output(answers.size(), kReplyLimit));
  program_->close_input();
  ASSERT_TRUE(program_->finish(kExitOk, kExitLimit))
      << "wait status " << program_->wait_status() << "\n"
      << program_->error();

  // Standard output carries the replies and nothing else; the lines go to standard error.
  EXPECT_EQ(program_->output(), answers);
  const std::string& said = program_->error();
  EXPECT_THAT(said, HasSubstr("commands: identity 1, init 1, erase 1, write 3, read 3, checksum 1, "
                              "finish 1\n"));
  EXPECT_THAT(said, HasSubstr("bad frames: 0\n"));
  EXPECT_THAT(said, HasSubstr("checksum match: yes\n"));
  EXPECT_THAT(said, HasSubstr("flash sha256: " + expected.flash_sha256() + "\n"));
}

// Each fault's replies reach standard output whole and in order: real-time bytes inside and after
// them, packets, a lost reply, a corrupt read-back.
TEST_F(EmulatorOnStdio, CarriesExactlyWhatTheDeviceAnswersWithEachFault) {
  struct Case {
    std::vector<std::string> options;
    klt50::DeviceOptions device;
  };
  const std::vector<Case> cases = {
      {{"--realtime-noise"}, {.realtime_noise = true}},
      {{"--realtime-inside", "3"}, {.realtime_inside_at = 3}},
      {{"--realtime-inside", "every:7"}, {.realtime_inside_every = 7}},
      {{"--packet-size", "5"}, {.packet_size = 5}},
      {{"--silent", "write:1"}, {.silent = {{CMD_WRITE_BLOCK, 1}}}},
      {{"--corrupt-read", "0x2100:1"}, {.corrupt_reads = {{0x2100, 1}}}},
  };
  const std::vector<Bytes> messages = short_update();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    ASSERT_NO_FATAL_FAILURE(start(c.options));
    const Bytes answers = device_answers(messages, c.device);
    ASSERT_NO_FATAL_FAILURE(send_split(messages));
    program_->close_input();
    ASSERT_TRUE(program_->finish(kExitOk, kExitLimit)) << program_->error();
    EXPECT_EQ(program_->output(), answers);
  }
}

TEST_F(EmulatorOnStdio, AVanishedDeviceFallsSilentSaysSoAndReadsOnToTheEndOfItsInput) {
  ASSERT_NO_FATAL_FAILURE(start({"--vanish-after", "1"}));
  ASSERT_TRUE(program_->write(frame(CMD_WRITE_BLOCK, kFirstBlock, pattern_block(1))));
  ASSERT_TRUE(program_->wait_for_output(ack(CMD_WRITE_BLOCK).size(), kReplyLimit));
  ASSERT_TRUE(program_->write(frame(CMD_WRITE_BLOCK, kFirstBlock + 0x100, pattern_block(2))));
  EXPECT_TRUE(program_->wait_for_error_line("vanished after 1 blocks written", kReplyLimit))
      << program_->error();
  // Still read, never answered.
  ASSERT_TRUE(program_->write(identity_query()));
  ASSERT_TRUE(program_->write(frame(CMD_READ_BLOCK, kFirstBlock)));
  program_->close_input();
  ASSERT_TRUE(program_->finish(kExitOk, kExitLimit)) << program_->error();
  EXPECT_EQ(program_->output(), ack(CMD_WRITE_BLOCK));
  EXPECT_THAT(program_->error(), HasSubstr("vanished: yes\n"));
  EXPECT_THAT(program_->error(), HasSubstr("commands: identity 0, init 0, erase 0, write 1,"));
}

TEST_F(EmulatorOnStdio, RepliesStillDueWhenTheInputEndsGoOutBeforeTheSummary) {
  ASSERT_NO_FATAL_FAILURE(start({"--delay-ms", kLateReplyMs}));
  ASSERT_TRUE(program_->write(identity_query()));
  program_->close_input();
  ASSERT_TRUE(program_->finish(kExitOk, kExitLimit)) << program_->error();
  EXPECT_EQ(program_->output(), device_answers({identity_query()}));
  EXPECT_THAT(program_->error(), HasSubstr("commands: identity 1,"));
}

// A reader that has gone ends the emulator at once with its summary: no SIGPIPE, no wait for an
// input that may never end.
TEST_F(EmulatorOnStdio, EndsWithItsSummaryWhenTheReaderOfItsOutputHasGone) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  program_->close_output();
  EXPECT_TRUE(program_->finish(kExitOk, kExitLimit))
      << "wait status " << program_->wait_status() << "\n"
      << program_->error();
  EXPECT_THAT(program_->error(), HasSubstr("\nflash sha256: "));
}

TEST_F(EmulatorOnStdio, EndsWithItsSummaryOnSigtermWhileTheInputIsOpen) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(program_->write(identity_query()));
  ASSERT_TRUE(program_->wait_for_output(device_answers({identity_query()}).size(), kReplyLimit));
  program_->signal(SIGTERM);
  ASSERT_TRUE(program_->finish(kExitOk, kExitLimit)) << program_->error();
  EXPECT_THAT(program_->error(), HasSubstr("checksum match: no\n"));
  EXPECT_THAT(program_->error(), Not(HasSubstr("unplugged")));
}

}  // namespace
}  // namespace klt50_test
