// The update engine: the bootloader commands, the firmware image's descrambler and checksum, and
// the update sequence. The command codes and the identity query are protocol/wire.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire.h"

// Frames one bootloader command and sends it through the SysEx exchange; returns when it has gone
// out. `count` is at most wire::kMaxFrameData (nothing is sent for more); `data` may be null when
// `count` is 0. Raises no alert.
void SendCommand(std::uint8_t command, std::uint32_t parameter, const std::uint8_t* data,
                 std::uint32_t count);
// Builds the frame into `frame` (room for wire::kFrameBufferSize bytes); returns its length, or 0
// when `count` is above wire::kMaxFrameData. SendCommand sends what this builds.
std::uint32_t BuildCommandFrame(std::uint8_t command, std::uint32_t parameter,
                                const std::uint8_t* data, std::uint32_t count, std::uint8_t* frame);
// Returns the CRC-16/XMODEM of `length` bytes.
std::uint16_t calcChecksum(const std::uint8_t* data, std::uint32_t length);

// Returns `value` descrambled (or scrambled: the same operation) and advances the descrambler by
// one step.
std::uint8_t DecryptByte(std::uint8_t value);
// Puts the descrambler back to its state at program start (tests and the image tool).
void ResetDecryptByte();
// Returns the image checksum register after `length` bytes (a multiple of 4) were added to it.
std::uint32_t runningChecksum(std::uint32_t checksum, const std::uint8_t* data, int length);
// Returns the finished 32-bit image checksum.
std::uint32_t endRunningChecksum(std::uint32_t checksum);
// Returns whether `length` stored bytes, found at file offset `offset`, all descramble to 0xFF
// (an erased image). Uses a keystream of its own: DecryptByte's state is not touched.
bool ImageIsBlank(const std::uint8_t* stored, std::size_t length, std::size_t offset);
// Returns how many blocks an update writes from an image of `length` stored bytes (the file from
// the image's offset to its end): at most wire::kImageBlocks; when the file ends first, the block
// it ends in, or the next one when it ends at a block's end, completed with stored 0xFF.
std::size_t ImageBlocksWritten(std::size_t length);
// Returns the image checksum a device receives from an update with `length` stored bytes found at
// file offset `offset` (the file from the image on; bytes past wire::kMaxImageSize are not read):
// the ImageBlocksWritten blocks, descrambled at their file offsets, then erased blocks up to
// wire::kChecksumAreaEnd. Uses a keystream of its own: DecryptByte's state is not touched.
std::uint32_t DeviceChecksum(const std::uint8_t* stored, std::size_t length, std::size_t offset);

// Returns true only when the device was found, every block was written and read back equal, and
// the checksum was acknowledged. Finds the device first (FindMIDIPorts, with its alerts) and reads
// the settings file named after the title discovery read; shows no alert of its own.
bool UpdateFirmware();
// The update of a device that discovery has found and opened (its ports held, its settings read)
// for `hardware_version`: the firmware file, the bootloader's steps and the checksum. True only
// when the device acknowledged the checksum; otherwise the reason is reported. Asked to stop
// (host::request_interrupt) before the first bootloader command, it sends nothing and reports the
// run as cancelled; after it, it finishes the step in progress and fails, saying where.
bool UpdateFoundDevice(std::uint8_t hardware_version);

// How one device of an update of every device went.
struct DeviceOutcome {
  std::string device;  // name and address, UTF-8
  std::uint8_t hardware_version = 0;
  bool updated = false;
  std::string reason;  // why not, when not
};
// Finds every device (FindAllMIDIDevices) and updates each, one after another, in discovery's
// order, each with its own hardware version, settings and image; a failure on one does not stop
// the others. Asked to stop, it begins no further device; asked before the first device's
// update sent anything (during the search included), it reports the run as cancelled and returns
// no outcome. Returns an outcome per device found (none: the not-found alert was shown, or the run
// was cancelled). The progress window names the device and its place.
std::vector<DeviceOutcome> UpdateAllDevices();
