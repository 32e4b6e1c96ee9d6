// The descrambler and the image checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "app/main.h"
#include "protocol/wire.h"
#include "update/update.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t count, unsigned seed) {
  // A fixed seed gives the same data on every run; each generator output is cut to its low byte.
  std::mt19937 gen(seed);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

std::uint32_t checksum_of(const Bytes& data) {
  // Starts from register 0, feeds all the data, then finishes the register.
  return endRunningChecksum(runningChecksum(0, data.data(), static_cast<int>(data.size())));
}

TEST(ImageChecksum, MatchesTheReferenceValues) {
  struct Case {
    const char* name;
    Bytes data;
    std::uint32_t running;
    std::uint32_t finished;
  };
  const Case cases[] = {
      {"abcd", {0x61, 0x62, 0x63, 0x64}, 0x624BF94A, 0xF63740D7},
      {"12345678", {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}, 0x072D04B8, 0x04F7EA17},
      {"256 x FF", Bytes(256, 0xFF), 0xF2CFA4D0, 0xAE271AC7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t running =
        runningChecksum(0, c.data.data(), static_cast<int>(c.data.size()));
    EXPECT_EQ(running, c.running);
    EXPECT_EQ(endRunningChecksum(running), c.finished);
  }
}

// The register as its definition steps it: a bit at a time, each group of four bytes as a
// little-endian word taken most significant byte first, the polynomial fed back from bit 15 of
// the unmasked 32-bit register.
std::uint32_t checksum_bit_by_bit(std::uint32_t reg, const Bytes& data) {
  // Stops at the last full group of four, so a tail of fewer than four bytes is never read.
  for (std::size_t group = 0; group + 4 <= data.size(); group += 4) {
    // data[group + 3] goes in first: the most significant byte of the little-endian word.
    for (int i = 3; i >= 0; --i) {
      for (int bit = 7; bit >= 0; --bit) {
        // Bits above 15 shift upward and are never fed back, so they never reach the low half.
        const bool top = (reg & 0x8000) != 0;
        reg = (reg << 1) | ((data[group + static_cast<std::size_t>(i)] >> bit) & 1);
        if (top) reg ^= 0x1021;
      }
    }
  }
  return reg;
}

// Every register value a byte can meet, with every byte value: the same as the bit steps.
TEST(ImageChecksum, EqualsItsDefinitionForEveryRegisterTopAndByte) {
  for (std::uint32_t top = 0; top < 256; ++top) {
    // Bits 8..15 of the start take every value; 0xA5 above them checks that the high bits are
    // carried along.
    const std::uint32_t start = 0xA5000000u | (top << 8) | 0x5A;
    Bytes data(4);
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      data[3] = static_cast<std::uint8_t>(byte);
      // data[3] is fed first and takes every value; data[0], fed last, varies with both loops.
      data[0] = static_cast<std::uint8_t>(top ^ byte);
      ASSERT_EQ(runningChecksum(start, data.data(), 4), checksum_bit_by_bit(start, data))
          << "top " << top << ", byte " << byte;
    }
  }
  // A whole block from a non-zero start, checked against the bit steps.
  const Bytes block = random_bytes(wire::kBlockSize, 21);
  EXPECT_EQ(runningChecksum(0x12345678, block.data(), static_cast<int>(block.size())),
            checksum_bit_by_bit(0x12345678, block));
}

TEST(ImageChecksum, LowHalfIsXmodemOfTheWordReversedData) {
  Bytes data = random_bytes(1024, 7);
  const std::uint32_t finished = checksum_of(data);
  // Reversing each four-byte group puts the bytes in the order the running checksum feeds them, so
  // calcChecksum sees the same stream; 1024 is a multiple of four, so every reverse stays in
  // range.
  for (std::size_t i = 0; i < data.size(); i += 4)
    std::reverse(data.begin() + i, data.begin() + i + 4);
  EXPECT_EQ(finished & 0xFFFF, calcChecksum(data.data(), static_cast<std::uint32_t>(data.size())));
}

TEST(ImageChecksum, SplittingAtMultiplesOfFourChangesNothing) {
  const Bytes data = random_bytes(wire::kBlockSize, 11);
  const std::uint32_t whole = runningChecksum(0, data.data(), static_cast<int>(data.size()));
  // Each piece size is a multiple of four, so no group is split across calls.
  for (int piece : {4, 8, 12, 64, 128}) {
    SCOPED_TRACE(piece);
    std::uint32_t reg = 0;
    for (int at = 0; at < static_cast<int>(data.size()); at += piece) {
      // std::min trims the last piece: with 12, the call at offset 252 gets 4 bytes.
      reg = runningChecksum(reg, data.data() + at,
                            std::min(piece, static_cast<int>(data.size()) - at));
    }
    EXPECT_EQ(reg, whole);
  }
}

TEST(ImageChecksum, HighBitsOfTheRegisterDoNotReachTheLowHalf) {
  const Bytes data = random_bytes(64, 3);
  const int length = static_cast<int>(data.size());
  const std::uint32_t clean = runningChecksum(0x00001234, data.data(), length);
  // Only the high half differs from `clean` (0xABCD against 0x0000), so the low halves must match,
  // before and after finishing.
  const std::uint32_t dirty = runningChecksum(0xABCD1234, data.data(), length);
  EXPECT_EQ(clean & 0xFFFF, dirty & 0xFFFF);
  EXPECT_EQ(endRunningChecksum(clean) & 0xFFFF, endRunningChecksum(dirty) & 0xFFFF);
  // The high half is kept, not masked: it is part of what goes to the device.
  EXPECT_NE(checksum_of(Bytes(256, 0xFF)) >> 16, 0u);
}

TEST(ImageChecksum, NonPositiveLengthLeavesTheRegisterAlone) {
  const std::uint8_t data[4] = {1, 2, 3, 4};
  // Zero and negative lengths return the register unchanged.
  EXPECT_EQ(runningChecksum(0xDEADBEEF, data, 0), 0xDEADBEEFu);
  EXPECT_EQ(runningChecksum(0xDEADBEEF, data, -4), 0xDEADBEEFu);
}

TEST(ImageChecksum, IgnoresATailShorterThanAGroupAndReadsNoFurther) {
  // Allocated to the exact length so that a read past it is caught by the address sanitizer.
  const std::size_t length = 6;
  auto data = std::make_unique<std::uint8_t[]>(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
  // Six bytes are one group and a 2-byte tail, so the result equals four bytes; three bytes make
  // no group and leave 0x55 as it was.
  EXPECT_EQ(runningChecksum(0, data.get(), 6), runningChecksum(0, data.get(), 4));
  EXPECT_EQ(runningChecksum(0x55, data.get(), 3), 0x55u);
}

class Descrambler : public ::testing::Test {
 protected:
  // Resetting around each test lets the keystream start from its initial state and leaves no
  // position for the next test.
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }
};

// Keystream bytes 0..7 and 32768..32775, counted from the initial state.
constexpr std::array<std::uint8_t, 8> kKeystreamStart = {0xD3, 0xFD, 0xEA, 0x61,
                                                         0x30, 0x98, 0x4C, 0xA6};
constexpr std::array<std::uint8_t, 8> kKeystreamAt32768 = {0x06, 0x17, 0x0B, 0x91,
                                                           0x5C, 0x2E, 0x03, 0x15};

TEST_F(Descrambler, ProducesTheReferenceKeystream) {
  // Input 0 makes each result the keystream byte itself.
  for (std::uint8_t expected : kKeystreamStart) EXPECT_EQ(DecryptByte(0), expected);
  // Skips keystream bytes 8 up to kHw2ImageOffset - 1, so the next call returns byte
  // kHw2ImageOffset.
  for (std::size_t n = kKeystreamStart.size(); n < wire::kHw2ImageOffset; ++n) DecryptByte(0);
  for (std::uint8_t expected : kKeystreamAt32768) EXPECT_EQ(DecryptByte(0), expected);
}

TEST_F(Descrambler, AdvancesOnEveryCallWhateverTheInput) {
  for (std::uint8_t expected : kKeystreamStart) {
    // The output is the input XORed with the keystream byte, and the stream advances the same
    // whatever the input.
    EXPECT_EQ(DecryptByte(0x5A), static_cast<std::uint8_t>(0x5A ^ expected));
  }
}

TEST_F(Descrambler, ScramblingTwiceFromTheSameStateRestoresTheData) {
  const Bytes plain = random_bytes(3 * wire::kBlockSize, 5);
  Bytes data = plain;
  for (auto& b : data) b = DecryptByte(b);
  // Proves the first pass changed the data.
  EXPECT_NE(data, plain);
  // Rewinds to the initial state; without it, the second pass would XOR with later keystream bytes
  // and not restore the data.
  ResetDecryptByte();
  for (auto& b : data) b = DecryptByte(b);
  EXPECT_EQ(data, plain);
}

}  // namespace
