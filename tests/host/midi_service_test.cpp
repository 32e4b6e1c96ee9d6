// What every MIDI service does alike with the records of host/midi_service.h: bytes cut into
// packets of at most 0xFFFF bytes, and send requests completed as failed with the reason cut to
// fit.
#include "host/midi_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::kMaxPacketBytes;

// Each case's bytes come out as packets of these lengths, in order, covering every byte once, each
// stamped with the time given.
TEST(PacketSplitter, CutsAtTheLimitAndNowhereElse) {
  const struct {
    std::size_t length;
    std::size_t limit;
    std::vector<std::size_t> packets;
  } cases[] = {
      {0, kMaxPacketBytes, {}},  // no bytes, no packet
      {1, kMaxPacketBytes, {1}},
      {kMaxPacketBytes, kMaxPacketBytes, {kMaxPacketBytes}},
      {kMaxPacketBytes + 1, kMaxPacketBytes, {kMaxPacketBytes, 1}},  // 0x10000
      {2 * kMaxPacketBytes + 1, kMaxPacketBytes, {kMaxPacketBytes, kMaxPacketBytes, 1}},
      {kMaxPacketBytes + 1, 0, {kMaxPacketBytes, 1}},  // 0: the most a packet holds
      {kMaxPacketBytes + 1, 4 * kMaxPacketBytes, {kMaxPacketBytes, 1}},  // no more than that
      {5, 2, {2, 2, 1}},
      {4, 2, {2, 2}},
      {3, 4, {3}},
      {0, 2, {}},
  };
  constexpr std::uint64_t kTimeStamp = 0x1234'5678'9ABCull;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, limit " << c.limit);
    std::vector<std::uint8_t> bytes(c.length);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::size_t> lengths;
    const std::uint8_t* next = bytes.data();
    host::split_into_packets(
        bytes.data(), bytes.size(), kTimeStamp,
        [&](const host::MIDIPacket& packet) {
          lengths.push_back(packet.length);
          EXPECT_EQ(packet.data, next);  // in order, each byte once, pointing into the bytes
          EXPECT_EQ(packet.timeStamp, kTimeStamp);
          next = packet.data + packet.length;
        },
        c.limit);
    EXPECT_EQ(lengths, c.packets);
    EXPECT_EQ(next, bytes.data() + bytes.size());
  }
}

// The reason is cut to fit the request's fixed buffer, never inside a UTF-8 character, and the
// completion procedure sees the request complete, with its result and reason.
TEST(SendRequest, CompletedAsFailedWithTheReasonCutToFit) {
  const std::string fits(host::kSendFailureSize - 1, 'r');
  const std::string a_byte_too_many(host::kSendFailureSize, 'r');
  const std::string e_acute = "\xC3\xA9";
  // A two-byte character whose first byte would be the last to fit.
  const std::string straddling = std::string(host::kSendFailureSize - 2, 'r') + e_acute + "tail";
  // One that ends exactly at the last byte that fits.
  const std::string ending_at_the_cut =
      std::string(host::kSendFailureSize - 3, 'r') + e_acute + "x";
  const struct {
    const char* why;
    std::string failure;
  } cases[] = {
      {"the JACK server has gone", "the JACK server has gone"},
      {nullptr, ""},
      {"", ""},
      {fits.c_str(), fits},
      {a_byte_too_many.c_str(), fits},
      {straddling.c_str(), std::string(host::kSendFailureSize - 2, 'r')},
      {ending_at_the_cut.c_str(), std::string(host::kSendFailureSize - 3, 'r') + e_acute},
  };
  struct Seen {
    int calls = 0;
    bool complete = false;
    host::SendResult result = host::SendResult::kSent;
    std::string failure;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    Seen seen;
    host::MIDISysexSendRequest request;
    request.completionRefCon = &seen;
    request.completionProc = [](host::MIDISysexSendRequest* done) {
      auto* s = static_cast<Seen*>(done->completionRefCon);
      ++s->calls;
      s->complete = done->complete.load(std::memory_order_acquire);
      s->result = done->result;
      s->failure = done->failure;
    };
    host::complete_failed(&request, host::SendResult::kDisconnected, c.why);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.complete);
    EXPECT_EQ(seen.result, host::SendResult::kDisconnected);
    EXPECT_EQ(seen.failure, c.failure);
  }
}

TEST(SendRequest, CompletesWithoutACompletionProcedure) {
  host::MIDISysexSendRequest request;
  host::complete_failed(&request, host::SendResult::kRefused, "refused");
  EXPECT_TRUE(request.complete.load(std::memory_order_acquire));
  EXPECT_EQ(request.result, host::SendResult::kRefused);
  EXPECT_STREQ(request.failure, "refused");
}

}  // namespace
