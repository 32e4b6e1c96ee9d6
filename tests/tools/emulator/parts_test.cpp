// The emulator's building blocks: SHA-256, SysEx reassembly, the lock-free ring, the schedule of
// due replies, the options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/spsc_ring.h"
#include "protocol/wire.h"
#include "tools/emulator/emulator_options.h"
#include "tools/emulator/klt50_device.h"
#include "tools/emulator/reply_schedule.h"
#include "tools/emulator/sysex_assembler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Hands the string's characters to sha256_hex as raw bytes; the length comes from size(), so no
// terminating zero is hashed.
std::string sha256(const std::string& text) {
  return klt50::sha256_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Sha256, StandardTestVectors) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the padding needs a second block.
  EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 112 bytes: a whole block before the tail.
  EXPECT_EQ(
      sha256("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
             "klmnopqrlmnopqrsmnopqrstnopqrstu"),
      "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  // A million bytes in one call is 15625 whole 64-byte blocks, so the compression runs many times
  // before the padding adds one more block.
  EXPECT_EQ(sha256(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Each call to sink returns a lambda that captures this and copies every delivered message into
// messages, so a Collected must outlive the feed calls that use its sink.
struct Collected {
  std::vector<Bytes> messages;
  auto sink() {
    return [this](const std::uint8_t* data, std::size_t length) {
      messages.emplace_back(data, data + length);
    };
  }
};

// Traced: FE outside a message is skipped, and 00 F7 before any F0 is dropped. F0 00 05 starts the
// first message, F8 is left out, the empty part changes nothing, and 02 F7 completes it. F0 7E F7
// is the second message, and the trailing 12 is dropped outside any message, so nothing is left
// collecting.
TEST(SysexAssembler, JoinsMessagesSplitAnywhereAndSkipsRealtimeBytes) {
  klt50::SysexAssembler assembler;
  Collected out;
  const Bytes parts[] = {{0xFE, 0x00, 0xF7}, {0xF0, 0x00},      {0x05, 0xF8, 0x01}, {},
                         {0x02, 0xF7, 0xF0}, {0x7E, 0xF7, 0x12}};
  for (const Bytes& part : parts) assembler.feed(part.data(), part.size(), out.sink());
  EXPECT_THAT(out.messages,
              ElementsAre(Bytes{0xF0, 0x00, 0x05, 0x01, 0x02, 0xF7}, Bytes{0xF0, 0x7E, 0xF7}));
  EXPECT_FALSE(assembler.collecting());
}

// The second F0 closes the first message as the fragment F0 00 05 and opens a new one. The 0x90
// that follows stays in that message as it stands.
TEST(SysexAssembler, AnF0InsideAMessageHandsOnTheFragmentWithoutF7) {
  klt50::SysexAssembler assembler;
  Collected out;
  const Bytes bytes = {0xF0, 0x00, 0x05, 0xF0, 0x01, 0x90, 0xF7};
  assembler.feed(bytes.data(), bytes.size(), out.sink());
  EXPECT_THAT(out.messages, ElementsAre(Bytes{0xF0, 0x00, 0x05}, Bytes{0xF0, 0x01, 0x90, 0xF7}));
}

// With kMaxMessage + 10 bytes, exactly kMaxMessage bytes come out, ending in the data byte 0x01.
// The remaining ten bytes, the F7 among them, give no second message.
TEST(SysexAssembler, CutsAnOverlongMessageWhichThenHasNoF7) {
  klt50::SysexAssembler assembler;
  Collected out;
  Bytes bytes(klt50::kMaxMessage + 10, 0x01);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  assembler.feed(bytes.data(), bytes.size(), out.sink());
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0].size(), klt50::kMaxMessage);
  EXPECT_EQ(out.messages[0].back(), 0x01);
  // Exactly at the capacity the F7 still fits.
  bytes.resize(klt50::kMaxMessage);
  bytes.back() = 0xF7;
  assembler.feed(bytes.data(), bytes.size(), out.sink());
  ASSERT_EQ(out.messages.size(), 2u);
  EXPECT_EQ(out.messages[1], bytes);
}

// A four-slot ring carrying 20000 values wraps thousands of times. Both threads spin with yield
// whenever the ring is full or empty, so the test checks order and loss, not timing.
TEST(SpscRing, HandsOverEverySlotInOrderBetweenTwoThreads) {
  struct Slot {
    int value;
  };
  host::SpscRing<Slot, 4> ring;
  constexpr int kCount = 20000;
  std::thread producer([&] {
    // i advances only after a successful claim, so a refused claim retries the same value instead
    // of skipping it.
    for (int i = 0; i < kCount;) {
      if (Slot* slot = ring.claim()) {
        slot->value = i++;
        ring.publish();
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<int> received;
  while (received.size() < static_cast<std::size_t>(kCount)) {
    if (Slot* slot = ring.front()) {
      received.push_back(slot->value);
      ring.release();
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[i], i);
  // After the last release, with the producer joined, the ring must be empty.
  EXPECT_EQ(ring.front(), nullptr);
}

// Two published slots fill a ring of two, so a third claim is refused. Releasing the oldest slot
// frees exactly one place for the next claim.
TEST(SpscRing, RefusesWhenFull) {
  host::SpscRing<int, 2> ring;
  ASSERT_NE(ring.claim(), nullptr);
  ring.publish();
  ASSERT_NE(ring.claim(), nullptr);
  ring.publish();
  EXPECT_EQ(ring.claim(), nullptr);
  ring.release();
  EXPECT_NE(ring.claim(), nullptr);
}

// Replies due at the same time keep their order (the pieces of one reply); a poll never sleeps
// past the next due reply, nor at all once one is late.
TEST(ReplySchedule, SendsWhatIsDueInOrderAndBoundsThePoll) {
  using namespace std::chrono_literals;
  klt50::ReplySchedule schedule;
  // A default time_point serves as a fixed "now" passed into every call, so the schedule is tested
  // without the real clock.
  const klt50::ReplySchedule::Clock::time_point start{};
  // With nothing scheduled, the poll waits the caller's whole limit of 20 ms.
  EXPECT_EQ(schedule.poll_timeout_ms(start, 20), 20);
  // Each piece is due at its add time plus its own delay. The first reply's pieces fall at 5, 5, 5
  // and 30 ms. The reply added at 1 ms with delay 0 falls at 1 ms, earlier than the first reply's
  // pieces.
  schedule.add(start, {{{0xF0, 0x01}, 5}, {{0xFE}, 5}, {{0xF7}, 5}, {{0xF8}, 30}});
  schedule.add(start + 1ms, {{{0xF0, 0x02, 0xF7}, 0}});
  // At start the nearest due piece is 1 ms away. At 2 ms it is already overdue, so the poll must
  // not sleep at all.
  EXPECT_EQ(schedule.poll_timeout_ms(start, 20), 1);
  EXPECT_EQ(schedule.poll_timeout_ms(start + 2ms, 20), 0);  // late: no sleep

  std::vector<Bytes> sent;
  const auto send = [&](const std::vector<std::uint8_t>& bytes) { sent.push_back(bytes); };
  // At 5 ms, the 1 ms piece goes first, then the three 5 ms pieces in the order they were added.
  // The F8, due at 30 ms, stays queued.
  schedule.send_due(start + 5ms, send);
  EXPECT_THAT(sent,
              ElementsAre(Bytes{0xF0, 0x02, 0xF7}, Bytes{0xF0, 0x01}, Bytes{0xFE}, Bytes{0xF7}));
  EXPECT_EQ(schedule.poll_timeout_ms(start + 5ms, 20), 20);  // the last one is 25 ms away
  // At 20 ms the F8 is 10 ms away, which is under the limit of 20.
  EXPECT_EQ(schedule.poll_timeout_ms(start + 20ms, 20), 10);
  // clear drops the queued F8, so even a send_due far past 30 ms sends nothing.
  schedule.clear();
  sent.clear();
  schedule.send_due(start + 1s, send);
  EXPECT_TRUE(sent.empty());
}

// Takes the arguments by value so each test can pass a braced list of words.
bool parse(std::vector<std::string> args, klt50::EmulatorOptions& options, std::string& error) {
  return klt50::parse_emulator_options(args, options, error);
}

TEST(EmulatorOptions, ParsesEveryOption) {
  klt50::EmulatorOptions options;
  std::string error;
  ASSERT_TRUE(parse({"--jack",         "--alsa",     "--server",         "srv",
                     "--hw-version",   "2",          "--delay-ms",       "150",
                     "--baud",         "31250",      "--silent",         "init",
                     "--silent",       "write:3",    "--silent",         "0:1",
                     "--silent",       "6",          "--corrupt-read",   "0x2100:2",
                     "--corrupt-read", "8192",       "--realtime-noise", "--decoy",
                     "--vanish-after", "10",         "--packet-size",    "64",
                     "--flash-out",    "/tmp/f.bin", "--delay-only",     "read:2",
                     "--delay-only",   "init",       "--rawmidi",        "hw:KLT50dev0,0",
                     "--prompt"},
                    options, error))
      << error;
  const klt50::DeviceOptions& d = options.device;
  EXPECT_TRUE(options.jack);
  EXPECT_TRUE(options.alsa);
  EXPECT_EQ(options.server, "srv");
  EXPECT_EQ(options.rawmidi, "hw:KLT50dev0,0");
  EXPECT_TRUE(options.prompt);
  EXPECT_EQ(options.flash_out, "/tmp/f.bin");
  EXPECT_FALSE(options.help);
  EXPECT_EQ(d.hardware_version, 2);
  EXPECT_EQ(d.reply_delay_ms, 150u);
  EXPECT_EQ(d.baud, 31250u);
  // "6" after "init" replaces it: the last word on a command counts.
  EXPECT_EQ(d.silent, (std::map<std::uint8_t, int>{{0, 1}, {1, 3}, {6, klt50::kAlways}}));
  // "8192" with no count is the decimal address 0x2000 and corrupts every read-back of it.
  // "0x2100:2" gives a hexadecimal address with a count of two.
  EXPECT_EQ(d.corrupt_reads, (std::map<std::uint32_t, int>{{0x2000, klt50::kAlways}, {0x2100, 2}}));
  EXPECT_EQ(d.delayed_only, (std::map<std::uint8_t, int>{{CMD_INIT_BOOTLOADER, klt50::kAlways},
                                                         {CMD_READ_BLOCK, 2}}));
  EXPECT_TRUE(d.realtime_noise);
  EXPECT_TRUE(d.decoy_identity);
  EXPECT_EQ(d.vanish_after_blocks, 10);
  EXPECT_EQ(d.packet_size, 64u);

  // --stdio takes no other service, so it is parsed on its own.
  klt50::EmulatorOptions stdio;
  // "--stdio" is accepted here together with a device option; the refusal cases reject it only
  // beside another service.
  ASSERT_TRUE(parse({"--stdio", "--vanish-after", "3"}, stdio, error)) << error;
  EXPECT_TRUE(stdio.stdio);
  EXPECT_EQ(stdio.device.vanish_after_blocks, 3);
}

TEST(EmulatorOptions, DefaultsAreAPlainDeviceOnEveryService) {
  klt50::EmulatorOptions options;
  std::string error;
  // An empty argument list parses without error, and every option keeps its default.
  ASSERT_TRUE(parse({}, options, error));
  EXPECT_FALSE(options.jack);
  EXPECT_FALSE(options.alsa);
  EXPECT_FALSE(options.server.has_value());
  EXPECT_FALSE(options.rawmidi.has_value());
  EXPECT_FALSE(options.stdio);
  EXPECT_FALSE(options.prompt);
  EXPECT_EQ(options.device.hardware_version, 1);
  EXPECT_EQ(options.device.vanish_after_blocks, -1);
  EXPECT_TRUE(options.device.silent.empty());
}

// Each case must fail, and the error text must contain the expected words, which name the option
// involved. The cases cover unknown words, missing values, numbers out of range or carrying units,
// malformed counts and addresses, and --stdio combined with another service in either order.
TEST(EmulatorOptions, RefusesMistakesNamingTheOption) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "--bogus"},
      {{"--server"}, "--server needs a value"},
      {{"--hw-version", "128"}, "--hw-version"},
      {{"--hw-version", "-1"}, "--hw-version"},
      {{"--delay-ms", "12ms"}, "--delay-ms"},
      {{"--baud", "99999999999"}, "--baud"},
      {{"--silent", "reboot"}, "--silent"},
      {{"--silent", "write:0"}, "--silent"},
      {{"--silent", "write:x"}, "--silent"},
      {{"--silent", ":3"}, "--silent"},
      {{"--silent", "200"}, "--silent"},
      {{"--delay-only", "reboot"}, "--delay-only"},
      {{"--delay-only", "read:0"}, "--delay-only"},
      {{"--corrupt-read", "0xFF01"}, "--corrupt-read"},
      {{"--corrupt-read", "block"}, "--corrupt-read"},
      {{"--vanish-after", ""}, "--vanish-after"},
      {{"--packet-size"}, "--packet-size needs a value"},
      {{"--rawmidi"}, "--rawmidi needs a value"},
      {{"--stdio", "--jack"}, "--stdio plays the device on standard input and output alone"},
      {{"--alsa", "--stdio"}, "--stdio"},
      {{"--stdio", "--rawmidi", "hw:1,0"}, "--stdio"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.front());
    // A fresh options object per case keeps values parsed in one case from leaking into the next.
    klt50::EmulatorOptions options;
    std::string error;
    EXPECT_FALSE(parse(args, options, error));
    EXPECT_THAT(error, HasSubstr(expected));
  }
}

TEST(EmulatorOptions, HelpDocumentsEveryOption) {
  klt50::EmulatorOptions options;
  std::string error;
  // --help parses as a success that only sets the help flag. The usage text is then checked
  // separately, so an option left out of it fails here even if it parses.
  ASSERT_TRUE(parse({"--help"}, options, error));
  EXPECT_TRUE(options.help);
  const std::string usage = klt50::emulator_usage();
  for (const char* option : {"--jack", "--alsa", "--rawmidi", "--stdio", "--server", "--name",
                             "--prompt", "--hw-version", "--delay-ms", "--baud", "--delay-only",
                             "--silent", "--corrupt-read", "--realtime-noise", "--decoy",
                             "--vanish-after", "--packet-size", "--flash-out", "--help"}) {
    EXPECT_THAT(usage, HasSubstr(option));
  }
}

}  // namespace
