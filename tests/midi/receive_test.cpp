// The receive state machine: what process_midi_input and MidiInputProc make of incoming bytes.
#include "app/main.h"
#include "midi_fixture.h"
#include "protocol/wire.h"

namespace midi_test {
namespace {

using MidiReceiveTest = MidiTest;

struct ReceiveState {
  std::uint32_t length;
  std::uint8_t ready;
  std::uint32_t message_length;
};

ReceiveState state() {
  return {midi_input_length.load(), midi_input_ready.load(), midi_input_message_length.load()};
}

TEST_F(MidiReceiveTest, BytesOutsideAMessageAreDropped) {
  feed({0x01, 0xF7, 0x40, 0xF8});
  EXPECT_EQ(state().length, 0u);
  EXPECT_EQ(state().ready, 0);
  EXPECT_EQ(buffer(4), Bytes(4, 0));

  feed({0xF0, 0x01, 0xF7});
  EXPECT_EQ(buffer(3), (Bytes{0xF0, 0x01, 0xF7}));
  EXPECT_EQ(state().ready, 1);
  EXPECT_EQ(state().message_length, 3u);
}

TEST_F(MidiReceiveTest, StartInsideAMessageStartsAgain) {
  feed({0xF0, 0x11, 0x22, 0x33, 0xF0, 0x44, 0xF7});
  EXPECT_EQ(buffer(3), (Bytes{0xF0, 0x44, 0xF7}));
  EXPECT_EQ(state().length, 3u);
  EXPECT_EQ(state().message_length, 3u);

  // A start after a complete message clears the flag and the message's length.
  feed({0xF0, 0x55});
  EXPECT_EQ(state().ready, 0);
  EXPECT_EQ(state().message_length, 0u);
  EXPECT_EQ(state().length, 2u);
}

// MIDI lets real-time bytes (F8 to FF) interleave anywhere: inside a message they are no part of
// it, behind its F7 they are appended as any byte is.
TEST_F(MidiReceiveTest, RealTimeBytesInsideAMessageAreNotStored) {
  struct Case {
    const char* name;
    Bytes bytes;
    Bytes stored;
    std::uint8_t ready;
  };
  for (const Case& c : {
           Case{"clock and sensing inside",
                {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xF7},
                {0xF0, 0x01, 0x02, 0xF7},
                1},
           Case{"every real-time byte, right after the start",
                {0xF0, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x05, 0xF7},
                {0xF0, 0x05, 0xF7},
                1},
           Case{"inside, the message not yet complete", {0xF0, 0x01, 0xFE}, {0xF0, 0x01}, 0},
           Case{"behind the F7: appended",
                {0xF0, 0x01, 0xF7, 0xFE, 0xF8},
                {0xF0, 0x01, 0xF7, 0xFE, 0xF8},
                1},
       }) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    feed(c.bytes);
    EXPECT_EQ(state().length, c.stored.size());
    EXPECT_EQ(buffer(c.stored.size()), c.stored);
    EXPECT_EQ(state().ready, c.ready);
  }
}

TEST_F(MidiReceiveTest, RealTimeBytesInsideRepliesLeaveTheirFieldsInPlace) {
  // An identity reply with active sensing between F0 and the marker.
  feed({0xF0, 0xFE, 0x00, 0x01, 0xF8, 0x02, 0xF7});
  EXPECT_EQ(WaitMIDIReplyHWVersion(0), 2);

  // A read-back with a clock every 7 bytes still compares equal.
  ResetProgramState();
  Bytes block(wire::kBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 5 + 1);
  Bytes reply{0xF0, 0x00, 0x03};
  for (std::uint8_t byte : block) {
    reply.push_back(static_cast<std::uint8_t>(byte >> 4));
    reply.push_back(static_cast<std::uint8_t>(byte & 0x0F));
  }
  reply.push_back(0xF7);
  Bytes with_clock;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (i > 0 && i % 7 == 0) with_clock.push_back(0xF8);
    with_clock.push_back(reply[i]);
  }
  feed(with_clock);
  EXPECT_TRUE(WaitMIDIReplyVerify(0, block.data(), wire::kBlockSize));
}

TEST_F(MidiReceiveTest, TwoMessagesInOnePacketLeaveTheSecond) {
  const Bytes bytes{0xF0, 0x01, 0x02, 0x03, 0xF7, 0xF0, 0x7E, 0x01, 0x04, 0xF7};
  const host::MIDIPacket packet{0, static_cast<std::uint16_t>(bytes.size()), bytes.data()};
  const host::MIDIPacketList list{1, &packet};
  MidiInputProc(&list, nullptr, nullptr);
  EXPECT_EQ(buffer(5), (Bytes{0xF0, 0x7E, 0x01, 0x04, 0xF7}));
  EXPECT_EQ(state().length, 5u);
  EXPECT_EQ(state().ready, 1);
  EXPECT_EQ(state().message_length, 5u);
}

// However the bytes are cut into packets and calls, empty packets included, the result is the
// same as one piece.
TEST_F(MidiReceiveTest, SplitMessagesAreCollectedWhole) {
  const Bytes reply{0xF0, 0x7E, 0x01, 0x05, 0x33, 0xF7};
  const std::vector<std::vector<std::vector<std::size_t>>> cuts = {
      {{6}},                   // one packet
      {{1, 1, 1, 1, 1, 1}},    // a packet per byte
      {{0, 2, 0, 4, 0}},       // empty packets between
      {{3}, {}, {0}, {2, 1}},  // over several calls, one of them an empty list
  };
  for (const auto& calls : cuts) {
    ResetProgramState();
    std::size_t at = 0;
    for (const auto& lengths : calls) {
      std::vector<host::MIDIPacket> packets;
      for (std::size_t length : lengths) {
        packets.push_back({0, static_cast<std::uint16_t>(length), reply.data() + at});
        at += length;
      }
      const host::MIDIPacketList list{static_cast<std::uint32_t>(packets.size()), packets.data()};
      MidiInputProc(&list, nullptr, nullptr);
    }
    ASSERT_EQ(at, reply.size());
    EXPECT_EQ(buffer(reply.size()), reply);
    EXPECT_EQ(state().length, reply.size());
    EXPECT_EQ(state().ready, 1);
    EXPECT_EQ(state().message_length, reply.size());
  }
}

TEST_F(MidiReceiveTest, EmptyListsAndPacketsDoNothing) {
  feed({0xF0, 0x01});
  const host::MIDIPacketList none{0, nullptr};
  MidiInputProc(&none, nullptr, nullptr);
  const host::MIDIPacket empty{0, 0, nullptr};
  const host::MIDIPacketList one_empty{1, &empty};
  MidiInputProc(&one_empty, nullptr, nullptr);
  MidiInputProc(nullptr, nullptr, nullptr);
  EXPECT_EQ(state().length, 2u);
  EXPECT_EQ(state().ready, 0);
}

TEST_F(MidiReceiveTest, BytesAfterTheEndAreAppendedWithoutChangingTheMessage) {
  feed({0xF0, 0x7E, 0x01, 0x07, 0xF7, 0xF8, 0xFE, 0xF7});
  EXPECT_EQ(state().length, 8u);
  EXPECT_EQ(state().ready, 1);
  EXPECT_EQ(state().message_length, 5u);  // the message that set the flag
  EXPECT_EQ(WaitMIDIReplyHWVersion(0), 7);
}

TEST_F(MidiReceiveTest, ConsumedMessageTakesOnlyANewStart) {
  feed({0xF0, 0x7E, 0x01, 0x07, 0xF7});
  ASSERT_EQ(WaitMIDIReplyHWVersion(0), 7);
  EXPECT_EQ(state().length, 0u);
  EXPECT_EQ(state().ready, 1);

  feed({0xF8, 0x01, 0xF7});
  EXPECT_EQ(state().length, 0u);
  EXPECT_EQ(state().ready, 1);

  feed({0xF0, 0x02});
  EXPECT_EQ(state().length, 2u);
  EXPECT_EQ(state().ready, 0);
}

// The buffer holds 1024 bytes. A message that fits exactly completes; a longer one is cut at the
// buffer's end and never completes, since its end did not fit.
TEST_F(MidiReceiveTest, OverlongMessageIsCutAndNeverComplete) {
  struct Case {
    std::size_t data_bytes;
    bool completes;
  };
  for (const Case& c : {Case{kMidiInputBufferSize - 2, true}, Case{kMidiInputBufferSize - 1, false},
                        Case{3000, false}}) {
    SCOPED_TRACE(c.data_bytes);
    ResetProgramState();
    Bytes message{0xF0};
    message.insert(message.end(), c.data_bytes, 0x01);
    message.push_back(0xF7);
    feed(message);
    EXPECT_EQ(state().length, std::min<std::size_t>(message.size(), kMidiInputBufferSize));
    EXPECT_EQ(state().ready, c.completes ? 1 : 0);
    EXPECT_EQ(state().message_length, c.completes ? message.size() : 0u);
    EXPECT_EQ(midi_input_buffer[kMidiInputBufferSize - 1].load(), c.completes ? 0xF7 : 0x01);
    EXPECT_EQ(WaitMIDIReply(0), c.completes);

    // The next start is collected as usual.
    feed({0xF0, 0x7E, 0x01, 0x09, 0xF7});
    EXPECT_EQ(WaitMIDIReplyHWVersion(0), 9);
  }
}

}  // namespace
}  // namespace midi_test
