// The bootloader command frame and its CRC. This is the one place the frame layout is built.
#include <array>

#include "update/update.h"

namespace {

constexpr std::uint16_t kCrcPolynomial = 0x1021;
constexpr std::uint8_t kNibbleMask = 0x0F;
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kByteBits = 8;
constexpr std::size_t kByteValues = 256;

// What the CRC register's top byte adds to the register over the eight steps of one byte.
constexpr std::array<std::uint16_t, kByteValues> make_crc_table() {
  std::array<std::uint16_t, kByteValues> table{};
  for (std::size_t top = 0; top < kByteValues; ++top) {
    auto crc = static_cast<std::uint16_t>(top << kByteBits);
    for (unsigned bit = 0; bit < kByteBits; ++bit) {
      const bool carry = (crc & 0x8000) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (carry) crc = static_cast<std::uint16_t>(crc ^ kCrcPolynomial);
    }
    table[top] = crc;
  }
  return table;
}
constexpr std::array<std::uint16_t, kByteValues> kCrcTable = make_crc_table();

std::uint8_t nibble(std::uint32_t value, unsigned shift) {
  return static_cast<std::uint8_t>((value >> shift) & kNibbleMask);
}

}  // namespace

std::uint32_t BuildCommandFrame(std::uint8_t command, std::uint32_t parameter,
                                const std::uint8_t* data, std::uint32_t count,
                                std::uint8_t* frame) {
  if (count > wire::kMaxFrameData) return 0;
  if (count > 0 && data == nullptr) return 0;

  std::size_t n = 0;
  frame[n++] = wire::kSysexStart;
  frame[n++] = 0x00;
  frame[n++] = command;
  for (std::size_t i = 0; i < wire::kFrameParameterNibbles; ++i) {
    const auto shift = static_cast<unsigned>((wire::kFrameParameterNibbles - 1 - i) * kNibbleBits);
    frame[n++] = nibble(parameter, shift);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    frame[n++] = nibble(data[i], kNibbleBits);
    frame[n++] = nibble(data[i], 0);
  }
  // The CRC covers everything after the F0.
  const std::uint16_t crc = calcChecksum(frame + 1, static_cast<std::uint32_t>(n - 1));
  for (std::size_t i = 0; i < wire::kFrameChecksumNibbles; ++i) {
    const auto shift = static_cast<unsigned>((wire::kFrameChecksumNibbles - 1 - i) * kNibbleBits);
    frame[n++] = nibble(crc, shift);
  }
  frame[n++] = wire::kSysexEnd;
  return static_cast<std::uint32_t>(n);
}

// CRC-16/XMODEM in the direct form: the same value as feeding the bytes and then 16 zero bits
// through the augmented shift register. A byte at a time, from a table of the eight bit steps.
std::uint16_t calcChecksum(const std::uint8_t* data, std::uint32_t length) {
  std::uint16_t crc = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(
        (crc << kByteBits) ^ kCrcTable[static_cast<std::uint8_t>((crc >> kByteBits) ^ data[i])]);
  }
  return crc;
}
