// The command frame layout and the frame CRC.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/wire.h"
#include "update/update.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every buffer byte starts as this value, so a byte the builder writes past the frame's area shows
// up as a change.
constexpr std::uint8_t kGuard = 0xEE;

// Builds a frame into a buffer with guard bytes after the 1024 the frame may use.
struct BuiltFrame {
  // The 16 bytes past kFrameBufferSize are never the builder's to write; guard_intact checks only
  // them.
  std::array<std::uint8_t, wire::kFrameBufferSize + 16> buffer;
  // BuildCommandFrame's return: the frame's length in bytes, or 0 when it refuses the input and
  // writes nothing.
  std::uint32_t length;

  BuiltFrame(std::uint8_t command, std::uint32_t parameter, const Bytes& data) {
    buffer.fill(kGuard);
    // Empty data goes in as a null pointer with a count of 0, the form SendCommand(CMD_ERASE, 0,
    // nullptr, 0) uses.
    length = BuildCommandFrame(command, parameter, data.empty() ? nullptr : data.data(),
                               static_cast<std::uint32_t>(data.size()), buffer.data());
  }
  // Only the first `length` bytes, so a refused frame yields an empty vector.
  Bytes bytes() const { return Bytes(buffer.begin(), buffer.begin() + length); }
  bool guard_intact() const {
    for (std::size_t i = wire::kFrameBufferSize; i < buffer.size(); ++i) {
      if (buffer[i] != kGuard) return false;
    }
    return true;
  }
};

std::uint16_t crc_of(std::string_view text) {
  return calcChecksum(reinterpret_cast<const std::uint8_t*>(text.data()),
                      static_cast<std::uint32_t>(text.size()));
}

// A frame without data is 16 bytes: 0xF0, 0x00, the command code, the parameter as eight nibbles,
// four checksum nibbles and 0xF7; 0x2000 becomes nibbles 0,0,0,0,2,0,0,0.
TEST(CommandFrame, ReproducesTheReferenceFrames) {
  struct Case {
    const char* name;
    std::uint8_t command;
    std::uint32_t parameter;
    Bytes frame;
  };
  const Case cases[] = {
      {"erase",
       CMD_ERASE,
       0,
       {0xF0, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x07, 0x0C, 0x0C, 0xF7}},
      {"init bootloader",
       CMD_INIT_BOOTLOADER,
       0,
       {0xF0, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x0A, 0x08, 0x08, 0xF7}},
      {"finish",
       CMD_FINISH,
       0,
       {0xF0, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0x01, 0x0A, 0x0B, 0xF7}},
      {"read block 0x2000",
       CMD_READ_BLOCK,
       0x2000,
       {0xF0, 0x00, 0x03, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x0C, 0x00, 0x02, 0x0C, 0xF7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltFrame built(c.command, c.parameter, {});
    EXPECT_EQ(built.bytes(), c.frame);
  }
}

TEST(CommandFrame, LengthAndChecksumCoverageFollowTheDataCount) {
  Bytes block(wire::kBlockSize);
  // Descending values 255..0 put every byte value, including those at or above 0x80, into the
  // frame.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(255 - i);

  struct Case {
    Bytes data;
    std::uint32_t length;
    std::uint32_t covered;
  };
  // Each data byte adds two nibbles: 16 + 2 * 256 = 528. The checksum covers everything but 0xF0,
  // the four checksum nibbles and 0xF7: 528 - 6 = 522.
  const Case cases[] = {{{}, 16, 10}, {block, 528, 522}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    const BuiltFrame built(CMD_WRITE_BLOCK, 0x12345678, c.data);
    ASSERT_EQ(built.length, c.length);
    const Bytes frame = built.bytes();
    EXPECT_EQ(frame.front(), 0xF0);
    EXPECT_EQ(frame.back(), 0xF7);
    // Every byte between the start and end markers stays below 0x80, as SysEx data bytes must.
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) EXPECT_LT(frame[i], 0x80) << "index " << i;

    const std::uint16_t crc = calcChecksum(frame.data() + 1, c.covered);
    // The checksum follows the covered bytes at once: for 256 data bytes it starts at index 523.
    const std::size_t at = wire::frame_checksum_index(c.data.size());
    EXPECT_EQ(at, 1 + c.covered);
    // The 16-bit checksum is stored as four nibbles, most significant first.
    EXPECT_EQ(frame[at], (crc >> 12) & 0xF);
    EXPECT_EQ(frame[at + 1], (crc >> 8) & 0xF);
    EXPECT_EQ(frame[at + 2], (crc >> 4) & 0xF);
    EXPECT_EQ(frame[at + 3], crc & 0xF);
  }
}

TEST(CommandFrame, SplitsParameterAndDataIntoNibblesMostSignificantFirst) {
  // 0xA5 becomes 0x0A, 0x05; 0x0F becomes 0x00, 0x0F; 0xF0 becomes 0x0F, 0x00.
  const BuiltFrame built(CMD_WRITE_BLOCK, 0x8000, {0xA5, 0x0F, 0xF0});
  const Bytes frame = built.bytes();
  // Data ends at index 17, then four checksum nibbles and 0xF7 make 22 bytes.
  ASSERT_EQ(frame.size(), wire::frame_length(3));
  EXPECT_EQ(frame[wire::kFrameCodeIndex], CMD_WRITE_BLOCK);
  EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 11),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(frame.begin() + 11, frame.begin() + 17),
            (Bytes{0x0A, 0x05, 0x00, 0x0F, 0x0F, 0x00}));

  // Every nibble of 0xFEDCBA98 differs, so a wrong order or shift would show.
  const BuiltFrame full(CMD_CHECKSUM, 0xFEDCBA98, {});
  EXPECT_EQ(Bytes(full.buffer.begin() + 3, full.buffer.begin() + 11),
            (Bytes{0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08}));
}

TEST(CommandFrame, LargestCountFillsTheBufferExactly) {
  // kMaxFrameData is the largest count whose frame takes the whole kFrameBufferSize, ending with
  // 0xF7 in its last byte.
  const BuiltFrame built(CMD_WRITE_BLOCK, 0, Bytes(wire::kMaxFrameData, 0x5A));
  EXPECT_EQ(built.length, wire::kFrameBufferSize);
  EXPECT_EQ(built.buffer[wire::kFrameBufferSize - 1], 0xF7);
  EXPECT_TRUE(built.guard_intact());
}

TEST(CommandFrame, RefusesTooMuchDataAndWritesNothing) {
  const BuiltFrame built(CMD_WRITE_BLOCK, 0, Bytes(wire::kMaxFrameData + 1, 0x5A));
  EXPECT_EQ(built.length, 0u);
  // Every byte, the frame's area included, is still the guard: the count is refused before
  // anything is written.
  for (std::uint8_t b : built.buffer) ASSERT_EQ(b, kGuard);
}

TEST(CommandFrame, RefusesMissingDataForANonZeroCount) {
  std::array<std::uint8_t, wire::kFrameBufferSize> frame{};
  EXPECT_EQ(BuildCommandFrame(CMD_WRITE_BLOCK, 0, nullptr, 4, frame.data()), 0u);
}

TEST(FrameChecksum, IsCrc16Xmodem) {
  EXPECT_EQ(crc_of("123456789"), 0x31C3);
  EXPECT_EQ(crc_of("A"), 0x58E5);
  // With no bytes the register keeps the XMODEM initial value of 0.
  EXPECT_EQ(calcChecksum(nullptr, 0), 0);
  const std::uint8_t zeros[4] = {};
  // With initial value 0 and no final XOR, zero bytes leave the register at 0.
  EXPECT_EQ(calcChecksum(zeros, 4), 0);
  // Bytes 1..10 of the erase frame; the nibbles of 0x77CC are that frame's bytes 11..14.
  const Bytes erase_body{0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(calcChecksum(erase_body.data(), 10), 0x77CC);
}

}  // namespace
