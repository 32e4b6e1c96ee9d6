// The virtual KLT50's fault options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tools/emulator/device_fixture.h"

namespace klt50_test {
namespace {

using klt50::kAlways;

TEST_F(DeviceTest, ReplyDelayIsAddedToEveryReply) {
  use({.reply_delay_ms = 250});
  EXPECT_EQ(send(identity_query()).at(0).delay_ms, 250u);
  EXPECT_EQ(send(frame(CMD_READ_BLOCK, 0x2000)).at(0).delay_ms, 250u);
}

TEST_F(DeviceTest, DelayOnlyDelaysTheRepliesOfTheCommandsNamed) {
  // The first two read-backs and every INIT are late; ERASE, later read-backs and silent replies
  // are not, and a silent reply uses up no delay.
  use({.reply_delay_ms = 2100,
       .delayed_only = {{CMD_READ_BLOCK, 2}, {CMD_INIT_BOOTLOADER, kAlways}},
       .silent = {{CMD_READ_BLOCK, 1}},
       .realtime_noise = true});
  const std::vector<std::pair<Bytes, std::uint32_t>> expected_delays = {
      {frame(CMD_ERASE, 0), 0},
      {frame(CMD_INIT_BOOTLOADER, 0), 2100},
      {frame(CMD_READ_BLOCK, 0x2000), 2100},
      {frame(CMD_READ_BLOCK, 0x2000), 2100},
      {frame(CMD_READ_BLOCK, 0x2000), 0},
      {frame(CMD_INIT_BOOTLOADER, 0), 2100},
  };
  EXPECT_TRUE(send(frame(CMD_READ_BLOCK, 0x2000)).empty());  // silent
  for (const auto& [message, delay] : expected_delays) {
    const auto replies = send(message);
    ASSERT_EQ(replies.size(), 2u);  // the reply and the active sensing after it
    for (const auto& reply : replies) EXPECT_EQ(reply.delay_ms, delay);
  }
}

TEST(WireTime, ADinCableTakes320MicrosecondsAByte) {
  EXPECT_EQ(klt50::wire_time_us(1, klt50::kDinBaud), 320u);
  EXPECT_EQ(klt50::wire_time_us(528, klt50::kDinBaud), 168960u);
  EXPECT_EQ(klt50::wire_time_us(528, 0), 0u);
}

TEST_F(DeviceTest, BaudPacingCountsTheMessageAndTheReplyOnTheWire) {
  use({.reply_delay_ms = 10, .baud = klt50::kDinBaud});
  // Identity: 11 bytes in, 5 out = 16 bytes = 5120 us, rounded up to whole milliseconds.
  EXPECT_EQ(send(identity_query()).at(0).delay_ms, 10u + 6u);
  // A write: 528 in, 5 out = 533 bytes = 170560 us.
  EXPECT_EQ(send(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1))).at(0).delay_ms, 10u + 171u);
  // A read-back: 16 in, 516 out = 532 bytes = 170240 us.
  EXPECT_EQ(send(frame(CMD_READ_BLOCK, 0x2000)).at(0).delay_ms, 10u + 171u);
  // At a slower rate the same read-back takes longer: 532 bytes at 9600 baud = 554167 us.
  use({.baud = 9600});
  EXPECT_EQ(send(frame(CMD_READ_BLOCK, 0x2000)).at(0).delay_ms, 555u);
}

TEST_F(DeviceTest, SilentCommandsAreCarriedOutWithoutAReply) {
  use({.silent = {{CMD_WRITE_BLOCK, kAlways}, {CMD_INIT_BOOTLOADER, 2}}});
  EXPECT_TRUE(send(frame(CMD_INIT_BOOTLOADER, 0)).empty());
  EXPECT_TRUE(send(frame(CMD_INIT_BOOTLOADER, 0)).empty());
  EXPECT_EQ(only_reply(frame(CMD_INIT_BOOTLOADER, 0)), ack(CMD_INIT_BOOTLOADER));
  EXPECT_EQ(device.counters().commands.at(CMD_INIT_BOOTLOADER), 3);

  const Bytes block = pattern_block(9);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(send(frame(CMD_WRITE_BLOCK, 0x2000, block)).empty());
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0x2000)), read_back(block));  // stored all the same
  EXPECT_EQ(only_reply(frame(CMD_ERASE, 0)), ack(CMD_ERASE));              // others unaffected
}

TEST_F(DeviceTest, SilentIdentityIsCodeZero) {
  use({.silent = {{klt50::kIdentityCode, 1}}});
  EXPECT_TRUE(send(identity_query()).empty());
  EXPECT_EQ(only_reply(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x01, 0xF7}));
  EXPECT_EQ(device.counters().identity_queries, 2);
}

TEST_F(DeviceTest, CorruptReadFlipsOneNibbleOfThatAddressOnly) {
  use({.corrupt_reads = {{0x2100, 2}, {0x2200, kAlways}}});
  const Bytes block = pattern_block(2);
  for (const std::uint32_t address : {0x2000u, 0x2100u, 0x2200u}) {
    send(frame(CMD_WRITE_BLOCK, address, block));
  }
  const Bytes good = read_back(block);
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0x2000)), good);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Bytes first = only_reply(frame(CMD_READ_BLOCK, 0x2100));
    const Bytes always = only_reply(frame(CMD_READ_BLOCK, 0x2200));
    int differences = 0;
    for (std::size_t k = 0; k < good.size(); ++k) {
      if (always[k] != good[k]) {
        ++differences;
        EXPECT_LE(always[k], 0x0F) << "still a nibble";
      }
    }
    EXPECT_EQ(differences, 1);
    EXPECT_EQ(first == good, i >= 2) << "the first two read-backs of 0x2100 are corrupt";
  }
  // The flash itself is untouched.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), device.flash().begin() + 0x2200));
}

TEST_F(DeviceTest, RealtimeNoiseComesOnlyAfterTheF7) {
  use({.baud = klt50::kDinBaud, .realtime_noise = true});
  const auto replies = send(frame(CMD_ERASE, 0));
  ASSERT_EQ(replies.size(), 2u);
  Bytes with_clock = ack(CMD_ERASE);
  with_clock.push_back(0xF8);
  EXPECT_EQ(replies[0].bytes, with_clock);
  EXPECT_EQ(replies[1].bytes, Bytes{0xFE});
  // 16 in + 6 out = 7040 us; the FE one byte later = 7360 us.
  EXPECT_EQ(replies[0].delay_ms, 8u);
  EXPECT_EQ(replies[1].delay_ms, 8u);
  // The read-back's nibbles stay where the updater reads them.
  const auto read = send(frame(CMD_READ_BLOCK, 0x2000));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(Bytes(read[0].bytes.begin(), read[0].bytes.end() - 1), read_back(Bytes(256, 0xFF)));
  EXPECT_EQ(read[0].bytes.back(), 0xF8);
  // No reply, no noise.
  EXPECT_TRUE(send(frame(CMD_FINISH, 0)).empty());
}

// Real-time bytes inside a reply come as pieces of their own between the reply's pieces; the
// reply's own bytes are unchanged, and they count on the wire.
TEST_F(DeviceTest, RealtimeInsideSplitsTheReplyAroundEachRealTimeByte) {
  use({.realtime_inside_at = 2});
  const auto at = send(frame(CMD_ERASE, 0));
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0].bytes, (Bytes{0xF0, 0x00}));
  EXPECT_EQ(at[1].bytes, Bytes{0xFE});
  EXPECT_EQ(at[2].bytes, (Bytes{CMD_ERASE, 0x00, 0xF7}));

  use({.baud = klt50::kDinBaud, .realtime_inside_every = 200});
  const auto every = send(frame(CMD_READ_BLOCK, 0x2000));
  ASSERT_EQ(every.size(), 5u);  // 516 bytes: clocks before bytes 200 and 400
  EXPECT_EQ(every[1].bytes, Bytes{0xF8});
  EXPECT_EQ(every[3].bytes, Bytes{0xF8});
  Bytes joined;
  for (std::size_t i : {0u, 2u, 4u}) {
    joined.insert(joined.end(), every[i].bytes.begin(), every[i].bytes.end());
  }
  EXPECT_EQ(joined, read_back(Bytes(256, 0xFF)));
  // 16 in + 516 out + 2 clocks = 534 bytes at 320 us = 170.88 ms, to the whole reply.
  for (const auto& piece : every) EXPECT_EQ(piece.delay_ms, 171u);

  // Never before the F0 nor after the F7.
  use({.realtime_inside_at = 5});
  EXPECT_EQ(send(frame(CMD_ERASE, 0)).size(), 1u);
}

TEST_F(DeviceTest, DecoyAnswersIdentityWith02AtIndex2) {
  use({.hardware_version = 3, .decoy_identity = true});
  EXPECT_EQ(only_reply(identity_query()), (Bytes{0xF0, 0x00, 0x02, 0x03, 0xF7}));
}

TEST_F(DeviceTest, VanishesAtTheWriteAfterN) {
  use({.vanish_after_blocks = 2});
  const Bytes block = pattern_block(1);
  EXPECT_EQ(only_reply(frame(CMD_WRITE_BLOCK, 0x2000, block)), ack(CMD_WRITE_BLOCK));
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0x2000)), read_back(block));
  EXPECT_EQ(only_reply(frame(CMD_WRITE_BLOCK, 0x2100, block)), ack(CMD_WRITE_BLOCK));
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0x2100)), read_back(block));
  EXPECT_FALSE(device.vanished());

  EXPECT_TRUE(send(frame(CMD_WRITE_BLOCK, 0x2200, block)).empty());
  EXPECT_TRUE(device.vanished());
  EXPECT_EQ(device.flash()[0x2200], 0xFF) << "the third block was not stored";
  EXPECT_TRUE(send(identity_query()).empty());
  EXPECT_TRUE(send(frame(CMD_READ_BLOCK, 0x2000)).empty());
  EXPECT_EQ(device.counters().commands.at(CMD_WRITE_BLOCK), 2);
  EXPECT_EQ(device.counters().identity_queries, 0);
}

// Plugged back in, a vanished device answers again with its flash as it was, and does not vanish
// a second time; a power cycle of a device that has not vanished leaves the fault armed.
TEST_F(DeviceTest, APowerCycleBringsAVanishedDeviceBackWithItsFlash) {
  use({.vanish_after_blocks = 1});
  const Bytes block = pattern_block(1);
  device.power_cycle();
  EXPECT_EQ(only_reply(frame(CMD_WRITE_BLOCK, 0x2000, block)), ack(CMD_WRITE_BLOCK));
  EXPECT_TRUE(send(frame(CMD_WRITE_BLOCK, 0x2100, block)).empty());
  ASSERT_TRUE(device.vanished());

  device.power_cycle();
  EXPECT_FALSE(device.vanished());
  EXPECT_EQ(only_reply(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x01, 0xF7}));
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0x2000)), read_back(block));
  for (const std::uint32_t address : {0x2100u, 0x2200u, 0x2300u}) {
    EXPECT_EQ(only_reply(frame(CMD_WRITE_BLOCK, address, block)), ack(CMD_WRITE_BLOCK));
  }
  EXPECT_FALSE(device.vanished());
  EXPECT_EQ(device.counters().commands.at(CMD_WRITE_BLOCK), 4);
}

TEST_F(DeviceTest, VanishAfterZeroGoesAtTheFirstWriteAndBadFramesDoNotCount) {
  use({.vanish_after_blocks = 0});
  EXPECT_EQ(only_reply(frame(CMD_ERASE, 0)), ack(CMD_ERASE));
  EXPECT_TRUE(send(frame(CMD_WRITE_BLOCK, 0x0001FF00, pattern_block(1))).empty());  // bad frame
  EXPECT_FALSE(device.vanished());
  EXPECT_TRUE(send(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1))).empty());
  EXPECT_TRUE(device.vanished());
}

}  // namespace
}  // namespace klt50_test
