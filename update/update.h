// The update engine: the bootloader commands, the firmware image's descrambler and checksum, and
// the update sequence.
#pragma once

#include <cstdint>

#include "update/wire.h"

// Bootloader command codes.
constexpr std::uint8_t CMD_WRITE_BLOCK = 1;
constexpr std::uint8_t CMD_READ_BLOCK = 3;
constexpr std::uint8_t CMD_CHECKSUM = 4;
constexpr std::uint8_t CMD_ERASE = 5;
constexpr std::uint8_t CMD_INIT_BOOTLOADER = 6;
constexpr std::uint8_t CMD_FINISH = 7;

// The identity query sent to every candidate endpoint.
extern const std::uint8_t FindDeviceString[wire::kIdentityQueryLength];

// Frames one bootloader command and sends it; returns when it has gone out. `count` is at most
// wire::kMaxFrameData; `data` may be null when `count` is 0.
void SendCommand(std::uint8_t command, std::uint32_t parameter, const std::uint8_t* data,
                 std::uint32_t count);
// Builds the frame into `frame` (room for wire::kFrameBufferSize bytes); returns its length, or 0
// when `count` is above wire::kMaxFrameData. SendCommand sends what this builds.
std::uint32_t BuildCommandFrame(std::uint8_t command, std::uint32_t parameter,
                                const std::uint8_t* data, std::uint32_t count,
                                std::uint8_t* frame);
// CRC-16/XMODEM of `length` bytes.
std::uint16_t calcChecksum(const std::uint8_t* data, std::uint32_t length);

// Descrambles (or scrambles) one byte and advances the descrambler by one step.
std::uint8_t DecryptByte(std::uint8_t value);
// Puts the descrambler back to its state at program start.
void ResetDecryptByte();
// Adds `length` bytes (a multiple of 4) to the image checksum register.
std::uint32_t runningChecksum(std::uint32_t checksum, const std::uint8_t* data, int length);
std::uint32_t endRunningChecksum(std::uint32_t checksum);

bool UpdateFirmware();
