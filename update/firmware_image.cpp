// The firmware image's descrambler and the image checksum.
#include <algorithm>
#include <array>

#include "update/update.h"

namespace {

// Galois shift register, shifting right. It runs for the whole program: the image for hardware
// version 2 is read after the descrambler has been stepped past the other image.
constexpr std::uint32_t kLfsrInitial = 0x2F6B1D93;
constexpr std::uint32_t kLfsrFeedback = 0xB3562872;
constexpr unsigned kKeystreamShift = 9;  // the keystream byte is bits 16..9 of the new state
constexpr std::uint8_t kErasedByte = 0xFF;
std::uint32_t lfsr = kLfsrInitial;

constexpr std::uint32_t kCrcPolynomial = 0x1021;
constexpr std::uint32_t kCrcTopBit = 0x8000;  // bit 15, the top of the CRC register proper
constexpr int kChecksumGroup = 4;
constexpr int kCrcBits = 16;

// One step of the augmented CRC on the unmasked 32-bit register.
constexpr std::uint32_t crc_step(std::uint32_t reg, bool data_bit) {
  const bool top = (reg & kCrcTopBit) != 0;
  reg <<= 1;
  if (data_bit) reg |= 1;
  if (top) reg ^= kCrcPolynomial;
  return reg;
}

// Eight steps at once. Within eight steps a data bit moves from bit 0 to bit 7 at most, and the
// bits above bit 15 only move up, so what the steps add besides the shift (the polynomials fed
// back) depends on bits 15..8 of the register alone: kByteStepTable[those bits].
constexpr unsigned kByteBits = 8;
constexpr std::size_t kByteValues = 256;
constexpr std::array<std::uint32_t, kByteValues> make_byte_step_table() {
  std::array<std::uint32_t, kByteValues> table{};
  for (std::size_t top = 0; top < kByteValues; ++top) {
    std::uint32_t reg = static_cast<std::uint32_t>(top) << kByteBits;
    for (unsigned bit = 0; bit < kByteBits; ++bit) reg = crc_step(reg, false);
    table[top] = reg ^ (static_cast<std::uint32_t>(top) << (2 * kByteBits));
  }
  return table;
}
constexpr std::array<std::uint32_t, kByteValues> kByteStepTable = make_byte_step_table();

// The eight steps of one data byte, most significant bit first.
std::uint32_t crc_byte(std::uint32_t reg, std::uint8_t byte) {
  return ((reg << kByteBits) | byte) ^ kByteStepTable[(reg >> kByteBits) & 0xFF];
}

// One step of the shift register; returns the keystream byte of the new state.
std::uint8_t keystream_step(std::uint32_t& state) {
  const bool out = (state & 1) != 0;
  state >>= 1;
  if (out) state ^= kLfsrFeedback;
  return static_cast<std::uint8_t>((state >> kKeystreamShift) & 0xFF);
}

// The shift register as it stands when it is about to give keystream byte `offset`.
std::uint32_t keystream_at(std::size_t offset) {
  std::uint32_t state = kLfsrInitial;
  for (std::size_t i = 0; i < offset; ++i) keystream_step(state);
  return state;
}

constexpr std::size_t kChecksumAreaBlocks =
    (wire::kChecksumAreaEnd - wire::kImageFirstAddress) / wire::kBlockSize;  // 96

}  // namespace

std::uint8_t DecryptByte(std::uint8_t value) {
  return static_cast<std::uint8_t>(value ^ keystream_step(lfsr));
}

bool ImageIsBlank(const std::uint8_t* stored, std::size_t length, std::size_t offset) {
  std::uint32_t state = keystream_at(offset);
  for (std::size_t i = 0; i < length; ++i) {
    if ((stored[i] ^ keystream_step(state)) != kErasedByte) return false;
  }
  return true;
}

// The update reads the file a block at a time until a read comes up short or the last block of
// the area is written: a file that ends at a block's end still gets one more block, made of fill.
std::size_t ImageBlocksWritten(std::size_t length) {
  return std::min(wire::kImageBlocks, length / wire::kBlockSize + 1);
}

std::uint32_t DeviceChecksum(const std::uint8_t* stored, std::size_t length, std::size_t offset) {
  std::uint32_t state = keystream_at(offset);
  const std::size_t written = ImageBlocksWritten(length);
  std::uint32_t checksum = 0;
  std::uint8_t block[wire::kBlockSize];
  for (std::size_t k = 0; k < written; ++k) {
    for (std::size_t i = 0; i < wire::kBlockSize; ++i) {
      const std::size_t at = k * wire::kBlockSize + i;
      const std::uint8_t byte = at < length ? stored[at] : kErasedByte;
      block[i] = static_cast<std::uint8_t>(byte ^ keystream_step(state));
    }
    checksum = runningChecksum(checksum, block, static_cast<int>(wire::kBlockSize));
  }
  // The rest of the area is erased: it counts as 0xFF, not descrambled.
  std::fill_n(block, wire::kBlockSize, kErasedByte);
  for (std::size_t k = written; k < kChecksumAreaBlocks; ++k) {
    checksum = runningChecksum(checksum, block, static_cast<int>(wire::kBlockSize));
  }
  return endRunningChecksum(checksum);
}

void ResetDecryptByte() {
  lfsr = kLfsrInitial;
}

// Each group of four bytes is taken as a little-endian word, most significant byte first. Bytes
// after the last whole group are not read.
std::uint32_t runningChecksum(std::uint32_t checksum, const std::uint8_t* data, int length) {
  if (length <= 0) return checksum;
  const int whole = length - length % kChecksumGroup;
  for (int group = 0; group < whole; group += kChecksumGroup) {
    for (int i = kChecksumGroup - 1; i >= 0; --i) checksum = crc_byte(checksum, data[group + i]);
  }
  return checksum;
}

std::uint32_t endRunningChecksum(std::uint32_t checksum) {
  for (int i = 0; i < kCrcBits; ++i) checksum = crc_step(checksum, false);
  return checksum;
}
