// The exchange over the virtual service: sending, the three reply waits and their time-outs, all
// on virtual time.
#include <algorithm>

#include "app/main.h"
#include "midi_fixture.h"
#include "platform/maclib.h"
#include "protocol/wire.h"

namespace midi_test {
namespace {

using MidiExchangeTest = MidiTest;

constexpr std::uint8_t kQuery[] = {0xF0, 0x00, 0x4E, 0x71, 0x00, 0x06,
                                   0x00, 0x00, 0x02, 0x01, 0xF7};

void send_query() {
  send_midi_message(kQuery, static_cast<std::int32_t>(sizeof kQuery));
}

int loops_of_one_ms(const host::ScriptedUi& ui) {
  return static_cast<int>(std::count(ui.log.begin(), ui.log.end(), "loop 1"));
}

// A read-back reply for `block`: F0, two bytes not examined, the nibbles, `tail`, F7.
Bytes read_back_reply(const Bytes& block, const Bytes& tail = {}) {
  Bytes reply{0xF0, 0x55, 0x66};
  for (std::uint8_t byte : block) {
    reply.push_back(static_cast<std::uint8_t>(byte >> 4));
    reply.push_back(static_cast<std::uint8_t>(byte & 0x0F));
  }
  reply.insert(reply.end(), tail.begin(), tail.end());
  reply.push_back(0xF7);
  return reply;
}

Bytes test_block() {
  Bytes block(wire::kBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

TEST_F(MidiExchangeTest, SendGoesToTheDestinationThroughTheOutputPort) {
  Responder device;
  attach("KLT50", &device);
  open("KLT50");
  send_query();

  ASSERT_EQ(service().sent().size(), 1u);
  EXPECT_EQ(service().sent()[0].destination, "KLT50");
  EXPECT_EQ(service().sent()[0].bytes, Bytes(std::begin(kQuery), std::end(kQuery)));
  EXPECT_EQ(device.received().size(), 1u);
  EXPECT_EQ(midi().send_ports, std::vector<host::MidiHandle>{gOutPort});
  EXPECT_EQ(sysexSendRequest.destination, gDest);
  EXPECT_EQ(sysexSendRequest.data, kQuery);
  EXPECT_EQ(sysexSendRequest.bytesToSend, sizeof kQuery);
  EXPECT_TRUE(sysexSendRequest.complete.load());
  EXPECT_EQ(sysexSendRequest.completionProc, &CompletionProc);
  EXPECT_EQ(sysexSendRequest.completionRefCon, nullptr);
  EXPECT_EQ(midi().cancels, 0);
}

TEST_F(MidiExchangeTest, SendClearsTheReceiveStateButKeepsAReplyDuringTheSend) {
  Responder device(identity_reply(4), 0);
  attach("KLT50", &device);
  open("KLT50");
  feed({0xF0, 0x01, 0x02, 0xF7});

  service().set_sends_never_complete(true);
  send_query();  // given up: nothing arrives
  EXPECT_EQ(midi_input_length.load(), 0u);
  EXPECT_EQ(midi_input_ready.load(), 0);
  EXPECT_EQ(midi_input_message_length.load(), 0u);

  // A reply that arrives while the send is still under way is the reply.
  service().set_sends_never_complete(false);
  send_query();
  EXPECT_EQ(WaitMIDIReplyHWVersion(0), 4);
}

TEST_F(MidiExchangeTest, RefusedSendReturnsAtOnce) {
  attach("KLT50");
  open("KLT50");
  service().set_sends_refused(true);
  send_query();
  EXPECT_EQ(clock().slept_ms(), 0u);
  EXPECT_EQ(midi().cancels, 0);
  EXPECT_FALSE(WaitMIDIReply(20));
}

// A send the service never completes is given up after the longer of 2000 ms and four times the
// message's wire time (320 us a byte), and cancelled; the reply wait then times out.
TEST_F(MidiExchangeTest, SendThatNeverCompletesIsGivenUpAndCancelled) {
  attach("KLT50");
  open("KLT50");
  service().set_sends_never_complete(true);
  struct Case {
    std::size_t length;
    std::uint64_t limit_ms;
  };
  for (const Case& c : {Case{sizeof kQuery, 2000}, Case{528, 2000}, Case{10000, 12800}}) {
    SCOPED_TRACE(c.length);
    Bytes message(c.length, 0x00);
    message.front() = 0xF0;
    message.back() = 0xF7;
    const int cancels = midi().cancels;
    const std::uint64_t start = clock().now_ms();
    send_midi_message(message.data(), static_cast<std::int32_t>(message.size()));
    EXPECT_EQ(clock().now_ms() - start, c.limit_ms + 1);
    EXPECT_EQ(midi().cancels, cancels + 1);
  }
  EXPECT_FALSE(WaitMIDIReply(2000));
}

TEST_F(MidiExchangeTest, TimeOutZeroReturnsAtOnceWhenReadyAndPollsOnceOtherwise) {
  feed({0xF0, 0xF7});
  EXPECT_TRUE(WaitMIDIReply(0));
  EXPECT_EQ(clock().slept_ms(), 0u);

  ResetProgramState();
  EXPECT_FALSE(WaitMIDIReply(0));
  EXPECT_EQ(clock().slept_ms(), 1u);
  EXPECT_EQ(loops_of_one_ms(ui()), 1);
}

// Each wait polls once a millisecond until more than its time-out has passed, changing nothing.
TEST_F(MidiExchangeTest, WaitsTimeOutAfterTheirTimeOut) {
  EXPECT_FALSE(WaitMIDIReply(2000));
  EXPECT_EQ(clock().slept_ms(), 2001u);
  EXPECT_EQ(loops_of_one_ms(ui()), 2001);

  EXPECT_EQ(WaitMIDIReplyHWVersion(100), 0);
  EXPECT_EQ(clock().slept_ms(), 2102u);

  const Bytes block = test_block();
  EXPECT_FALSE(WaitMIDIReplyVerify(5, block.data(), 256));
  EXPECT_EQ(clock().slept_ms(), 2108u);

  feed({0xF0, 0x01});  // a message still being collected is no reply
  EXPECT_FALSE(WaitMIDIReply(3));
  EXPECT_EQ(midi_input_length.load(), 2u);
  EXPECT_EQ(midi_input_ready.load(), 0);
}

TEST_F(MidiExchangeTest, WaitEndsAcrossTheTickWrap) {
  restart_at((std::uint64_t{1} << 32) - 5);
  EXPECT_FALSE(WaitMIDIReply(10));
  EXPECT_EQ(clock().slept_ms(), 11u);
  EXPECT_EQ(GetTickCount(), 6u);

  // A reply that arrives after the wrap is found.
  restart_at((std::uint64_t{1} << 32) - 5);
  Responder device(identity_reply(2), 8);
  attach("KLT50", &device);
  open("KLT50");
  send_query();
  EXPECT_EQ(WaitMIDIReplyHWVersion(100), 2);
  EXPECT_EQ(clock().slept_ms(), 8u);
}

TEST_F(MidiExchangeTest, WaitMIDIReplyResetsNothing) {
  feed({0xF0, 0x7E, 0x01, 0x03, 0xF7, 0xF8});
  EXPECT_TRUE(WaitMIDIReply(2000));
  EXPECT_TRUE(WaitMIDIReply(2000));
  EXPECT_EQ(midi_input_length.load(), 6u);
  EXPECT_EQ(midi_input_ready.load(), 1);
  EXPECT_EQ(WaitMIDIReplyHWVersion(0), 3);
}

// What the identity wait makes of replies. Each reply follows an earlier identity reply with
// version 9, whose bytes stay in the buffer behind a shorter message: only the reply's own bytes
// count.
TEST_F(MidiExchangeTest, IdentityReplies) {
  struct Case {
    const char* what;
    Bytes reply;
    std::uint8_t version;
  };
  const Case cases[] = {
      {"version 3", {0xF0, 0x00, 0x01, 0x03, 0xF7}, 3},
      {"any bytes after the version", {0xF0, 0x44, 0x01, 0x05, 0x12, 0x34, 0xF7}, 5},
      {"02 at index 2", {0xF0, 0x00, 0x02, 0x03, 0xF7}, 0},
      {"version 0", {0xF0, 0x00, 0x01, 0x00, 0xF7}, 0},
      {"F0 F7", {0xF0, 0xF7}, 0},
      {"F0 xx 01 F7", {0xF0, 0x00, 0x01, 0xF7}, 0},
      {"no end", {0xF0, 0x00, 0x01, 0x03}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_at(0);
    Responder device(c.reply, 10);
    attach("KLT50", &device);
    open("KLT50");
    feed(identity_reply(9));
    send_query();
    EXPECT_EQ(WaitMIDIReplyHWVersion(100), c.version);
    EXPECT_EQ(clock().slept_ms(), c.reply.back() == 0xF7 ? 10u : 101u);
  }
}

TEST_F(MidiExchangeTest, ReadBackReplyVerifies) {
  const Bytes block = test_block();
  struct Case {
    const char* what;
    Bytes reply;
    bool verifies;
  };
  Bytes wrong_last = read_back_reply(block);
  wrong_last[wire::read_back_min_length(256) - 2] ^= 0x01;
  Bytes unmasked = read_back_reply(block);
  unmasked[wire::kReadBackDataIndex] |= 0x10;  // the high nibble's extra bit is shifted out
  Bytes unmasked_low = read_back_reply(block);
  unmasked_low[wire::kReadBackDataIndex + 1] |= 0x10;  // an unmasked low byte shows
  const Case cases[] = {
      {"exact", read_back_reply(block), true},
      {"bytes after the data", read_back_reply(block, {0x7F, 0x00, 0xF8}), true},
      {"last nibble differs", wrong_last, false},
      {"high nibble not masked", unmasked, true},
      {"low nibble not masked", unmasked_low, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_at(0);
    Responder device(c.reply, 30, 64);
    attach("KLT50", &device);
    open("KLT50");
    send_query();
    EXPECT_EQ(WaitMIDIReplyVerify(2000, block.data(), 256), c.verifies);
    EXPECT_EQ(clock().slept_ms(), 30u);
    EXPECT_EQ(midi_input_length.load(), 0u);
  }
}

// A short reply never passes on what an earlier 516-byte reply left in the buffer behind it.
TEST_F(MidiExchangeTest, StaleBytesOfAnEarlierReplyDoNotVerify) {
  const Bytes block = test_block();
  attach("KLT50");
  open("KLT50");
  for (const Bytes& short_reply : {Bytes{0xF0, 0xF7}, Bytes{0xF0, 0x12, 0xF7}}) {
    send_query();
    feed(read_back_reply(block));
    ASSERT_TRUE(WaitMIDIReplyVerify(2000, block.data(), 256));

    send_query();
    feed(short_reply);
    EXPECT_FALSE(WaitMIDIReplyVerify(2000, block.data(), 256));
    EXPECT_EQ(clock().slept_ms(), 0u);
  }
}

TEST_F(MidiExchangeTest, VerifyOfNoBytesTakesAnyCompleteMessage) {
  feed({0xF0, 0xF7});
  EXPECT_TRUE(WaitMIDIReplyVerify(0, nullptr, 0));
  EXPECT_EQ(midi_input_length.load(), 0u);
  ResetProgramState();
  EXPECT_FALSE(WaitMIDIReplyVerify(10, nullptr, 0));
}

// A device on the service thread answers in real time while the main thread waits: the bytes it
// writes must be seen whole by the waits (this is the test ThreadSanitizer watches).
TEST(MidiExchangeRealTimeTest, DeviceAnswersWhileTheMainThreadWaits) {
  ResetProgramState();
  host::SteadyClock clock;
  host::ScriptedUi ui;
  host::VirtualMidiService service(clock);
  host::Installed installed(&clock, &ui, &service);
  const Bytes block = test_block();
  Responder identity(identity_reply(2), 2);
  Responder read_back(read_back_reply(block), 1, 16);
  service.add_device({"KLT50", "KLT50", &identity});
  service.add_device({"Reader", "Reader", &read_back});
  ASSERT_TRUE(StartMidiClient());

  for (int round = 0; round < 20; ++round) {
    copy_text(midi_device_name, sizeof midi_device_name, "KLT50");
    ASSERT_TRUE(StartMidiOutput());
    ASSERT_TRUE(StartMidiInput());
    send_query();
    EXPECT_EQ(WaitMIDIReplyHWVersion(2000), 2);
    StopMidiInput();
    StopMidiOutput();

    copy_text(midi_device_name, sizeof midi_device_name, "Reader");
    ASSERT_TRUE(StartMidiOutput());
    ASSERT_TRUE(StartMidiInput());
    send_query();
    EXPECT_TRUE(WaitMIDIReplyVerify(2000, block.data(), 256));
    StopMidiInput();
    StopMidiOutput();
  }
  StopMidiClient();
  EXPECT_EQ(service.open_ports(), 0);
  ResetProgramState();
}

}  // namespace
}  // namespace midi_test
