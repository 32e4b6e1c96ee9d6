// The bootloader's SysEx protocol as bytes: the identity query, the command codes, and the layouts
// of the command frame and of the replies. The update engine and the MIDI transport of the
// updater, and the virtual KLT50, all build and read their messages from these constants; this
// header needs nothing else and includes nothing of ours.
// Every value wider than a nibble travels as 4-bit nibbles, one per byte, most significant first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSysexEnd = 0xF7;
// Real-time bytes, F8 to FF, may come between any two bytes of the stream.
constexpr std::uint8_t kFirstRealTime = 0xF8;

// Identity query: F0 00 4E 71 00 06 00 00 02 01 F7.
constexpr std::size_t kIdentityQueryLength = 11;

// Identity reply: F0, any, 01, hardware version, ..., F7.
constexpr std::size_t kIdentityReplyMarkerIndex = 2;
constexpr std::uint8_t kIdentityReplyMarker = 0x01;
constexpr std::size_t kIdentityReplyVersionIndex = 3;

// Command frame: F0 00 code, parameter (8 nibbles), data (2 nibbles a byte), CRC (4 nibbles), F7.
constexpr std::size_t kFrameCodeIndex = 2;
constexpr std::size_t kFrameParameterIndex = 3;
constexpr std::size_t kFrameParameterNibbles = 8;
constexpr std::size_t kFrameDataIndex = kFrameParameterIndex + kFrameParameterNibbles;  // 11
constexpr std::size_t kFrameChecksumNibbles = 4;
constexpr std::size_t kFrameOverhead = kFrameDataIndex + kFrameChecksumNibbles + 1;  // 16
constexpr std::size_t kFrameBufferSize = 1024;
constexpr std::size_t kMaxFrameData = (kFrameBufferSize - kFrameOverhead) / 2;  // 504

constexpr std::size_t frame_length(std::size_t data_count) {
  return kFrameOverhead + 2 * data_count;
}
constexpr std::size_t frame_checksum_index(std::size_t data_count) {
  return kFrameDataIndex + 2 * data_count;
}

// Read-back reply: F0, any, any, then byte i as nibbles at 3 + 2i (high) and 4 + 2i (low), F7.
constexpr std::size_t kReadBackDataIndex = 3;
constexpr std::size_t read_back_min_length(std::size_t data_count) {
  return kReadBackDataIndex + 2 * data_count + 1;  // the F7 included
}

constexpr std::size_t kBlockSize = 256;

// Firmware image file: no header; the image for hardware version 2 at kHw2ImageOffset, the image
// for every other version at offset 0. Block k of an image goes to device address
// kImageFirstAddress + kBlockSize * k.
constexpr std::size_t kImageBlocks = 97;
constexpr std::size_t kMaxImageSize = kImageBlocks * kBlockSize;  // 24832
constexpr std::size_t kHw2ImageOffset = 32768;
constexpr std::uint8_t kHw2Version = 2;
constexpr std::uint32_t kImageFirstAddress = 0x2000;
// The device's image checksum covers its firmware area from kImageFirstAddress up to here (and
// the block at this address when one was written there); blocks not written count as erased 0xFF.
constexpr std::uint32_t kChecksumAreaEnd = 0x8000;

}  // namespace wire

// Bootloader command codes (code 2 is not used).
constexpr std::uint8_t CMD_WRITE_BLOCK = 1;
constexpr std::uint8_t CMD_READ_BLOCK = 3;
constexpr std::uint8_t CMD_CHECKSUM = 4;
constexpr std::uint8_t CMD_ERASE = 5;
constexpr std::uint8_t CMD_INIT_BOOTLOADER = 6;
constexpr std::uint8_t CMD_FINISH = 7;

// The identity query sent to every candidate endpoint by device discovery: the manufacturer
// identifier 00 4E 71 at 1..3, then bytes that are sent as they stand.
inline constexpr std::uint8_t FindDeviceString[wire::kIdentityQueryLength] = {
    wire::kSysexStart, 0x00, 0x4E, 0x71, 0x00, 0x06, 0x00, 0x00, 0x02, 0x01, wire::kSysexEnd};
