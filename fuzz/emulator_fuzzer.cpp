// The virtual KLT50's frame handler, Klt50Device::on_message, with device options from the input,
// fed raw messages and frames built with the updater's own frame builder (so that the deep paths
// are reached without the fuzzer having to find CRCs). Each reply is checked as the updater would
// read it: whole SysEx messages with real-time bytes only where the options put them, pieces that
// are never empty and delays that add up; a write the device acknowledges is in its flash, and
// reads back equal unless a corrupt read-back was asked for; a vanished device says nothing.
// Neither the summary (a SHA-256 of the flash) nor the checksum over the flash is computed here:
// either costs more than all the rest of a run.
//
// Input: the options (see read_options), then messages: an operation byte and its operands.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocol/wire.h"
#include "tools/emulator/klt50_device.h"
#include "update/update.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using klt50::DeviceOptions;

constexpr std::size_t kMaxMessages = 24;
constexpr std::size_t kMaxRawMessage = 1100;
constexpr std::uint32_t kMaxDelayMs = 5000;
constexpr std::uint32_t kBauds[] = {0, 0, klt50::kDinBaud, 9600};

enum Operation : std::uint8_t {
  kRaw,           // a 2-byte length, then that many bytes
  kIdentity,      // the identity query
  kFrame,         // code, 4-byte parameter, data count (2 bytes, modulo 520), data
  kWriteBlock,    // block index (a byte) and a fill pattern byte: a good WRITE inside the firmware
  kReadBlock,     // block index: a good READ
  kDamagedFrame,  // like kFrame, then the index of a byte to change and its new value
  kOperations,
};

// A count for a fault: the byte modulo 4 gives none, always, or 1 to 2 times.
void add_fault(std::map<std::uint8_t, int>& faults, std::uint8_t code, std::uint8_t count) {
  switch (count % 4) {
    case 0:
      break;
    case 1:
      faults[code] = klt50::kAlways;
      break;
    default:
      faults[code] = count % 4 - 1;
  }
}

std::uint8_t command_code(std::uint8_t byte) {
  static constexpr std::uint8_t kCodes[] = {klt50::kIdentityCode,
                                            CMD_WRITE_BLOCK,
                                            CMD_READ_BLOCK,
                                            CMD_CHECKSUM,
                                            CMD_ERASE,
                                            CMD_INIT_BOOTLOADER,
                                            CMD_FINISH,
                                            2};
  return kCodes[byte % std::size(kCodes)];
}

std::uint32_t block_address(std::uint8_t index) {
  return wire::kImageFirstAddress + wire::kBlockSize * (index % (wire::kImageBlocks + 2));
}

// 0 for a byte below 128, otherwise the byte modulo `range`.
std::size_t sometimes(std::uint8_t byte, std::size_t range) {
  return byte < 128 ? 0 : byte % range;
}

// 15 bytes: hardware version, flags (1 noise, 2 decoy, 4 vanish), vanish count, baud choice,
// delay (2 bytes, ms), delayed command and its count, silent command and its count, corrupt
// read-back block and its count, real-time byte index, real-time period, packet size.
DeviceOptions read_options(fuzz::Reader& in) {
  DeviceOptions options;
  options.hardware_version = in.byte() & 0x7F;
  const std::uint8_t flags = in.byte();
  options.realtime_noise = (flags & 1) != 0;
  options.decoy_identity = (flags & 2) != 0;
  const std::uint8_t vanish = in.byte();
  if ((flags & 4) != 0) options.vanish_after_blocks = vanish;
  options.baud = kBauds[in.byte() % std::size(kBauds)];
  options.reply_delay_ms = in.u16() % kMaxDelayMs;
  const std::uint8_t delayed = in.byte();
  add_fault(options.delayed_only, command_code(delayed), in.byte());
  const std::uint8_t silent = in.byte();
  add_fault(options.silent, command_code(silent), in.byte());
  const std::uint8_t corrupt = in.byte();
  const std::uint8_t corrupt_count = in.byte();
  if (corrupt_count % 4 != 0) {
    options.corrupt_reads[block_address(corrupt)] =
        corrupt_count % 4 == 1 ? klt50::kAlways : corrupt_count % 4 - 1;
  }
  // Real-time bytes inside replies and small packets make a piece of every few bytes: mostly
  // off, so that most runs stay quick.
  options.realtime_inside_at = sometimes(in.byte(), 24);
  options.realtime_inside_every = sometimes(in.byte(), 40);
  options.packet_size = sometimes(in.byte(), 8);
  return options;
}

Bytes build_frame(std::uint8_t code, std::uint32_t parameter, const Bytes& data) {
  Bytes frame(wire::kFrameBufferSize);
  const std::uint32_t length = BuildCommandFrame(
      code, parameter, data.data(), static_cast<std::uint32_t>(data.size()), frame.data());
  frame.resize(length);
  return frame;
}

Bytes read_frame(fuzz::Reader& in) {
  const std::uint8_t code = in.byte();
  const std::uint32_t parameter = in.u32();
  const Bytes data = in.bytes(in.u16() % (wire::kMaxFrameData + 16));
  return build_frame(code, parameter, data);
}

bool is_real_time(std::uint8_t byte) {
  return byte >= wire::kFirstRealTime;
}

// Checks one message's replies as the updater would receive them and returns the SysEx message
// they carry (real-time bytes taken out), or nothing when there is none.
Bytes check_replies(const std::vector<klt50::Reply>& replies, const DeviceOptions& options) {
  Bytes message;
  std::uint32_t first_delay = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const klt50::Reply& reply = replies[i];
    FUZZ_CHECK(!reply.bytes.empty());
    FUZZ_CHECK(reply.bytes.size() <= klt50::kMaxReply);
    if (i == 0) first_delay = reply.delay_ms;
    FUZZ_CHECK(reply.delay_ms >= first_delay);  // nothing overtakes what came before it
    for (const std::uint8_t byte : reply.bytes) {
      if (is_real_time(byte)) {
        FUZZ_CHECK(byte == klt50::kTimingClock || byte == klt50::kActiveSensing);
        FUZZ_CHECK(options.realtime_noise || options.realtime_inside_at != 0 ||
                   options.realtime_inside_every != 0);
        continue;
      }
      message.push_back(byte);
    }
  }
  if (message.empty()) return message;
  FUZZ_CHECK(message.front() == wire::kSysexStart);
  FUZZ_CHECK(message.back() == wire::kSysexEnd);
  FUZZ_CHECK(std::count(message.begin(), message.end(), wire::kSysexStart) == 1);
  FUZZ_CHECK(std::count(message.begin(), message.end(), wire::kSysexEnd) == 1);
  for (std::size_t i = 1; i + 1 < message.size(); ++i) FUZZ_CHECK(message[i] <= 0x7F);
  return message;
}

Bytes block_of(const std::array<std::uint8_t, klt50::kFlashSize>& flash, std::uint32_t address) {
  return Bytes(flash.begin() + address, flash.begin() + address + wire::kBlockSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const DeviceOptions options = read_options(in);
  const bool may_corrupt = !options.corrupt_reads.empty();
  klt50::Klt50Device device(options);

  for (std::size_t n = 0; n < kMaxMessages && !in.empty(); ++n) {
    Bytes message;
    std::optional<std::uint32_t> written;  // a good WRITE's address
    std::optional<std::uint32_t> read;     // a good READ's address
    Bytes block;
    switch (in.byte() % kOperations) {
      case kRaw:
        message = in.bytes(in.u16() % kMaxRawMessage);
        break;
      case kIdentity:
        message.assign(FindDeviceString, FindDeviceString + wire::kIdentityQueryLength);
        break;
      case kFrame:
        message = read_frame(in);
        break;
      case kWriteBlock: {
        written = block_address(in.byte());
        const std::uint8_t fill = in.byte();
        block.resize(wire::kBlockSize);
        for (std::size_t i = 0; i < block.size(); ++i) {
          block[i] = static_cast<std::uint8_t>(fill + i * 37);
        }
        message = build_frame(CMD_WRITE_BLOCK, *written, block);
        break;
      }
      case kReadBlock:
        read = block_address(in.byte());
        message = build_frame(CMD_READ_BLOCK, *read, {});
        break;
      case kDamagedFrame: {
        message = read_frame(in);
        const std::uint16_t at = in.u16();
        const std::uint8_t value = in.byte();
        if (!message.empty()) message[at % message.size()] = value;
        break;
      }
    }

    const bool was_vanished = device.vanished();
    const int bad_before = device.counters().bad_frames;
    const auto replies = device.on_message(message.data(), message.size());
    const Bytes reply = check_replies(replies, options);
    if (was_vanished) {
      FUZZ_CHECK(replies.empty());
      FUZZ_CHECK(device.counters().bad_frames == bad_before);
    }
    if (written && !device.vanished()) {
      FUZZ_CHECK(block_of(device.flash(), *written) == block);
    }
    if (read && !device.vanished() && !reply.empty()) {
      // The read-back carries the flash as nibbles, one of them flipped at most.
      FUZZ_CHECK(reply.size() == wire::read_back_min_length(wire::kBlockSize));
      const Bytes stored = block_of(device.flash(), *read);
      int differences = 0;
      for (std::size_t i = 0; i < wire::kBlockSize; ++i) {
        const std::size_t high = wire::kReadBackDataIndex + 2 * i;
        differences += reply[high] != (stored[i] >> 4);
        differences += reply[high + 1] != (stored[i] & 0x0F);
      }
      FUZZ_CHECK(differences == 0 || (may_corrupt && differences == 1));
    }
  }
  return 0;
}
