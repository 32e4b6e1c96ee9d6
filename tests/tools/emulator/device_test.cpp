// The virtual KLT50's bootloader: replies byte for byte, frame checks, flash, checksum, summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/tools/emulator/device_fixture.h"

namespace klt50_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST_F(DeviceTest, AnswersTheIdentityQueryWithItsHardwareVersion) {
  EXPECT_EQ(only_reply(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x01, 0xF7}));
  use({.hardware_version = 2});
  EXPECT_EQ(only_reply(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x02, 0xF7}));
  EXPECT_EQ(device.counters().identity_queries, 1);
}

// Each acknowledgement is the five bytes F0 00 code 00 F7, and the CHECKSUM frame's 32-bit
// parameter is what the device keeps as the received checksum.
TEST_F(DeviceTest, AcknowledgesInitEraseWriteAndChecksumWithAShortMessage) {
  EXPECT_EQ(only_reply(frame(CMD_INIT_BOOTLOADER, 0)), ack(CMD_INIT_BOOTLOADER));
  EXPECT_EQ(only_reply(frame(CMD_ERASE, 0)), ack(CMD_ERASE));
  EXPECT_EQ(only_reply(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1))), ack(CMD_WRITE_BLOCK));
  EXPECT_EQ(only_reply(frame(CMD_CHECKSUM, 0x89ABCDEF)), ack(CMD_CHECKSUM));
  EXPECT_EQ(device.received_checksum(), 0x89ABCDEFu);
  EXPECT_THAT(device.command_log(),
              ElementsAreArray({CMD_INIT_BOOTLOADER, CMD_ERASE, CMD_WRITE_BLOCK, CMD_CHECKSUM}));
}

// 516 bytes are the three header bytes, the 256 data bytes split into high and low nibbles (512),
// and the closing F7.
TEST_F(DeviceTest, ReadsBackAWrittenBlockAs516Bytes) {
  const Bytes block = pattern_block(3);
  send(frame(CMD_WRITE_BLOCK, 0x8000, block));
  const Bytes reply = only_reply(frame(CMD_READ_BLOCK, 0x8000));
  ASSERT_EQ(reply.size(), 516u);
  EXPECT_EQ(reply, read_back(block));
  // The flash is indexed by the absolute address, so the block sits at offset 0x8000.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), device.flash().begin() + 0x8000));
  EXPECT_THAT(device.write_addresses(), ElementsAreArray({0x8000u}));
  EXPECT_THAT(device.read_addresses(), ElementsAreArray({0x8000u}));
}

// 0xFF00 + 256 = 0x10000, so this block ends exactly at the last flash byte; 0xFF01 in the
// bad-frame list goes one byte past it.
TEST_F(DeviceTest, AcceptsBlocksUpToTheEndOfTheFlash) {
  const Bytes block = pattern_block(4);
  EXPECT_EQ(only_reply(frame(CMD_WRITE_BLOCK, 0xFF00, block)), ack(CMD_WRITE_BLOCK));
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0xFF00)), read_back(block));
}

// FINISH gets no reply, but it is still counted under its own code.
TEST_F(DeviceTest, FinishMarksTheDeviceFinishedWithoutAReply) {
  EXPECT_TRUE(send(frame(CMD_FINISH, 0)).empty());
  EXPECT_TRUE(device.finished());
  EXPECT_EQ(device.counters().commands.at(CMD_FINISH), 1);
}

// The writes are spread from the bottom to the top of the flash, so one ERASE must reset the whole
// array and not just one region.
TEST_F(DeviceTest, EraseFillsTheWholeFlashWith0xFF) {
  send(frame(CMD_WRITE_BLOCK, 0x0000, pattern_block(1)));
  send(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(2)));
  send(frame(CMD_WRITE_BLOCK, 0xFF00, pattern_block(3)));
  send(frame(CMD_ERASE, 0));
  EXPECT_TRUE(std::all_of(device.flash().begin(), device.flash().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(only_reply(frame(CMD_READ_BLOCK, 0x2000)), read_back(Bytes(256, 0xFF)));
}

// The name only labels the failing case through SCOPED_TRACE.
struct BadFrame {
  const char* name;
  Bytes bytes;
};

// Each of these must be refused without a reply and counted as a bad frame.
std::vector<BadFrame> bad_frames() {
  std::vector<BadFrame> cases;
  const Bytes erase = frame(CMD_ERASE, 0);
  const Bytes write = frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(5));

  Bytes crc = erase;
  crc[crc.size() - 2] ^= 0x01;
  cases.push_back({"wrong CRC", crc});
  // The CRC was built over the original data, so changing one data bit leaves a CRC that no longer
  // matches.
  Bytes data_changed = write;
  data_changed[wire::kFrameDataIndex + 10] ^= 0x01;
  cases.push_back({"data changed after the CRC", data_changed});
  // One extra byte makes the frame's length odd.
  Bytes odd = erase;
  odd.insert(odd.begin() + wire::kFrameDataIndex, 0x00);
  cases.push_back({"odd length", odd});
  Bytes fifteen = erase;
  fifteen.erase(fifteen.begin() + wire::kFrameParameterIndex);
  cases.push_back({"15 bytes", fifteen});
  // A reply-shaped five-byte message sent to the device must not be taken for a command.
  Bytes short_frame = {0xF0, 0x00, CMD_ERASE, 0x00, 0xF7};
  cases.push_back({"an acknowledgement sent back", short_frame});
  Bytes param_nibble = erase;
  // Every wire byte carries one nibble, so 0x10 in the parameter, 0x1F in the data and 0x7F in the
  // CRC are all out of range.
  param_nibble[wire::kFrameParameterIndex] = 0x10;
  cases.push_back({"parameter byte above 0F", param_nibble});
  Bytes data_nibble = write;
  data_nibble[wire::kFrameDataIndex + 1] = 0x1F;
  cases.push_back({"data byte above 0F", data_nibble});
  Bytes crc_nibble = erase;
  crc_nibble[wire::frame_checksum_index(0)] = 0x7F;
  cases.push_back({"CRC byte above 0F", crc_nibble});
  Bytes no_end = erase;
  no_end.back() = 0x00;
  cases.push_back({"no F7 at the end", no_end});
  // A write must carry exactly 256 data bytes, and a read or an erase must carry none.
  cases.push_back({"write of 255 bytes", frame(CMD_WRITE_BLOCK, 0x2000, Bytes(255, 0x11))});
  cases.push_back({"write of 257 bytes", frame(CMD_WRITE_BLOCK, 0x2000, Bytes(257, 0x11))});
  cases.push_back({"read carrying data", frame(CMD_READ_BLOCK, 0x2000, Bytes(2, 0x11))});
  cases.push_back({"erase carrying data", frame(CMD_ERASE, 0, Bytes(1, 0x11))});
  // 0xFF01 + 256 = 0x10101 and 0xFFFF + 256 = 0x100FF both run past the 0x10000 end of the flash.
  cases.push_back({"write crossing the end", frame(CMD_WRITE_BLOCK, 0xFF01, pattern_block(6))});
  cases.push_back({"write beyond the flash", frame(CMD_WRITE_BLOCK, 0x10000, pattern_block(6))});
  cases.push_back({"read crossing the end", frame(CMD_READ_BLOCK, 0xFFFF)});
  // In 32 bits, 0xFFFFFFFF + 256 wraps to 0xFF, so this case catches an end-of-range check that
  // overflows.
  cases.push_back({"read at 4 GiB - 1", frame(CMD_READ_BLOCK, 0xFFFFFFFF)});
  return cases;
}

TEST_F(DeviceTest, RefusesBadFramesWithoutReplyAndCountsThem) {
  for (const BadFrame& bad : bad_frames()) {
    SCOPED_TRACE(bad.name);
    // A fresh device for each case keeps the counters at zero, so each case's bad-frame count
    // stands alone.
    device = klt50::Klt50Device();
    EXPECT_TRUE(send(bad.bytes).empty());
    EXPECT_EQ(device.counters().bad_frames, 1);
    // A refused frame must not be counted as a command.
    EXPECT_TRUE(device.counters().commands.empty());
    EXPECT_TRUE(std::all_of(device.flash().begin(), device.flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    // A bad frame changes nothing: the next good one is served as usual.
    EXPECT_EQ(only_reply(frame(CMD_INIT_BOOTLOADER, 0)), ack(CMD_INIT_BOOTLOADER));
  }
}

TEST_F(DeviceTest, IgnoresOtherMessagesAndNearMissIdentityQueries) {
  // A universal identity request is not ours.
  EXPECT_TRUE(send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}).empty());
  EXPECT_EQ(device.counters().other_messages, 1);
  // The identity query with one byte changed is a frame with a bad layout.
  Bytes query = identity_query();
  // Changing one byte of the identity query makes it a malformed frame, not an unrelated message.
  query[wire::kIdentityQueryLength - 2] = 0x02;
  EXPECT_TRUE(send(query).empty());
  EXPECT_EQ(device.counters().bad_frames, 1);
  EXPECT_EQ(device.counters().identity_queries, 0);
}

// The summary lists an unknown code as ", code N count".
TEST_F(DeviceTest, UnknownCommandsAreCountedButNotAnswered) {
  EXPECT_TRUE(send(frame(0x02, 0)).empty());
  EXPECT_EQ(device.counters().commands.at(0x02), 1);
  EXPECT_THAT(device.summary(), HasSubstr(", code 2 1\n"));
}

// Writes blocks the way the updater does and returns the checksum it would send.
std::uint32_t write_image(klt50::Klt50Device& device, int blocks) {
  // The erase sets every byte to 0xFF, so the unwritten blocks match the 0xFF fill that the
  // checksum adds.
  device.on_message(frame(CMD_ERASE, 0).data(), frame(CMD_ERASE, 0).size());
  std::uint32_t checksum = 0;
  // The image starts at 0x2000 and is checksummed up to 32768 (0x8000). That is (32768 - 8192) /
  // 256 = 96 blocks.
  std::uint32_t address = 0x2000;
  for (int k = 0; k < blocks; ++k, address += 256) {
    const Bytes block = pattern_block(static_cast<std::uint8_t>(k));
    checksum = runningChecksum(checksum, block.data(), 256);
    const Bytes write = frame(CMD_WRITE_BLOCK, address, block);
    device.on_message(write.data(), write.size());
  }
  const Bytes fill(256, 0xFF);
  // With 0 blocks this loop adds all 96 fill blocks. With 96 or 97 it adds none, and the 97th
  // write lands at 0x8000.
  for (; address < 32768; address += 256) checksum = runningChecksum(checksum, fill.data(), 256);
  return endRunningChecksum(checksum);
}

TEST_F(DeviceTest, ComputedChecksumIsTheUpdatersForShortAndFullImages) {
  // The counts are: no blocks, a few, exactly the 96 up to 0x8000, and one more.
  for (const int blocks : {0, 1, 4, 96, 97}) {
    SCOPED_TRACE(blocks);
    device = klt50::Klt50Device();
    const std::uint32_t expected = write_image(device, blocks);
    EXPECT_EQ(device.computed_checksum(), expected);
    EXPECT_FALSE(device.checksum_matches());  // nothing received yet
    send(frame(CMD_CHECKSUM, expected));
    EXPECT_TRUE(device.checksum_matches());
    // Flipping bit 16 shows that the comparison covers the upper 16 bits as well as the lower.
    send(frame(CMD_CHECKSUM, expected ^ 0x00010000));  // the high half counts too
    EXPECT_FALSE(device.checksum_matches());
  }
}

// Ninety-six blocks of 256 bytes span 0x2000 up to 32768.
TEST_F(DeviceTest, ChecksumOfAnErasedDeviceIsThatOf96ErasedBlocks) {
  // 256 bytes of 0xFF from 0 finish as 0xAE271AC7; 96 of them as the updater's fill computes.
  const Bytes fill(256, 0xFF);
  std::uint32_t checksum = 0;
  for (int k = 0; k < 96; ++k) checksum = runningChecksum(checksum, fill.data(), 256);
  EXPECT_EQ(device.computed_checksum(), endRunningChecksum(checksum));
}

TEST_F(DeviceTest, SummaryReportsCountsChecksumAndFlashHash) {
  const std::uint32_t expected = write_image(device, 97);
  send(identity_query());
  send(frame(CMD_READ_BLOCK, 0x2000));
  send(frame(CMD_CHECKSUM, expected));
  send(frame(CMD_FINISH, 0));
  // This second ERASE, after the CHECKSUM, gives the summary's "erase 2" and makes the earlier
  // match no longer hold.
  send(frame(CMD_ERASE, 1) /* parameter ignored */);
  Bytes bad = frame(CMD_INIT_BOOTLOADER, 0);
  // Byte 3 set to 0x20 is above 0F, so the frame is refused. It counts as one bad frame and leaves
  // "init 0".
  bad[3] = 0x20;
  send(bad);

  // Eleven characters hold "0x", eight hex digits and the terminating NUL.
  char checksum_text[11];
  std::snprintf(checksum_text, sizeof checksum_text, "0x%08x", expected);
  const std::string summary = device.summary();
  EXPECT_THAT(summary, HasSubstr("commands: identity 1, init 0, erase 2, write 97, read 1, "
                                 "checksum 1, finish 1\n"));
  EXPECT_THAT(summary, HasSubstr("bad frames: 1\n"));
  EXPECT_THAT(summary, HasSubstr("other messages: 0\n"));
  EXPECT_THAT(summary, HasSubstr(std::string("checksum received: ") + checksum_text + "\n"));
  EXPECT_THAT(summary, HasSubstr("checksum match: no\n"));  // erased after the checksum
  EXPECT_THAT(summary, HasSubstr("finished: yes\n"));
  EXPECT_THAT(summary, HasSubstr("vanished: no\n"));
  EXPECT_THAT(summary, HasSubstr("flash sha256: " + device.flash_sha256() + "\n"));
  EXPECT_THAT(klt50::Klt50Device().summary(), HasSubstr("checksum received: none\n"));
}

// Both writes sit just outside the hashed range: the block at 0x1F00 ends at 0x2000, and the one
// at 0x8100 starts right after the block at 0x8000. So the hash changes only for the write at
// 0x8000.
TEST_F(DeviceTest, FlashHashCoversTheFirmwareAreaOnly) {
  const std::string erased = device.flash_sha256();
  send(frame(CMD_WRITE_BLOCK, 0x1F00, pattern_block(1)));  // below the area
  send(frame(CMD_WRITE_BLOCK, 0x8100, pattern_block(1)));  // above it
  EXPECT_EQ(device.flash_sha256(), erased);
  send(frame(CMD_WRITE_BLOCK, 0x8000, pattern_block(1)));  // its last block
  EXPECT_NE(device.flash_sha256(), erased);
}

}  // namespace
}  // namespace klt50_test
