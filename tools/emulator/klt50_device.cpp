// The virtual KLT50's bootloader: parses the updater's frames (the one place the device reads the
// frame layout) and builds its replies (the one place it writes the reply layouts).
#include "tools/emulator/klt50_device.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "protocol/wire.h"
#include "update/update.h"

namespace klt50 {

namespace {

// Every byte a frame carries between its code and its F7 must be a nibble no higher than this; a
// read-back byte is also split into two such nibbles.
constexpr std::uint8_t kNibbleMax = 0x0F;
constexpr unsigned kNibbleBits = 4;
constexpr std::uint8_t kDataByteMax = 0x7F;  // every byte between F0 and F7

// Frames start F0 00; index 1 of the device's replies is 00 as well.
constexpr std::size_t kFrameMarkerIndex = 1;
constexpr std::uint8_t kFrameMarker = 0x00;

// Acknowledgement: F0 00 <code> 00 F7.
constexpr std::size_t kAckCodeIndex = 2;
constexpr std::size_t kAckLength = 5;
// The decoy's identity reply carries this in place of wire::kIdentityReplyMarker.
constexpr std::uint8_t kDecoyIdentityMarker = 0x02;
constexpr std::size_t kIdentityReplyLength = 5;

// A corrupted read-back has this bit flipped in its first data nibble.
constexpr std::uint8_t kCorruptNibbleBit = 0x01;

// Reads `count` nibbles, the most significant first: nibbles 1, 2, 3, 4 give 0x1234. Each nibble
// is taken as it stands, so the caller must already have checked that it is no higher than 0x0F.
std::uint32_t read_nibbles(const std::uint8_t* nibbles, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << kNibbleBits) | nibbles[i];
  return value;
}

// Rounds up to whole milliseconds, so a wire time never shrinks: 1600 us gives 2 ms, 1000 us gives
// 1 ms, and 0 gives 0.
std::uint32_t ceil_ms(std::uint64_t us) {
  return static_cast<std::uint32_t>((us + kMicrosecondsPerMillisecond - 1) /
                                    kMicrosecondsPerMillisecond);
}

// Builds the five-byte acknowledgement; index 3 keeps the 0 from the fill.
std::vector<std::uint8_t> ack(std::uint8_t code) {
  std::vector<std::uint8_t> reply(kAckLength, 0);
  reply.front() = wire::kSysexStart;
  reply[kFrameMarkerIndex] = kFrameMarker;
  reply[kAckCodeIndex] = code;
  reply.back() = wire::kSysexEnd;
  return reply;
}

// The identity code 0 is not among these. The answer decides whether a frame's data count is
// checked, and which codes the summary lists apart as unknown.
bool is_known_command(std::uint8_t code) {
  return code == CMD_WRITE_BLOCK || code == CMD_READ_BLOCK || code == CMD_CHECKSUM ||
         code == CMD_ERASE || code == CMD_INIT_BOOTLOADER || code == CMD_FINISH;
}

// Written as a subtraction so that address plus block size cannot overflow. With 256-byte blocks
// and 65536 bytes of flash, 0xFF00 is the last address that passes.
bool block_inside_flash(std::uint32_t address) {
  return address <= kFlashSize - wire::kBlockSize;
}

}  // namespace

// For example, 5 bytes at 31250 baud take 5 * 10 * 1000000 / 31250 = 1600 us. The result is
// truncated, and baud 0 means no pacing.
std::uint64_t wire_time_us(std::size_t bytes, std::uint32_t baud) {
  if (baud == 0) return 0;
  return static_cast<std::uint64_t>(bytes) * kBitsPerMidiByte * kMicrosecondsPerSecond / baud;
}

// An unknown code is printed as its decimal number.
std::string command_name(std::uint8_t code) {
  switch (code) {
    case kIdentityCode:
      return "identity";
    case CMD_WRITE_BLOCK:
      return "write";
    case CMD_READ_BLOCK:
      return "read";
    case CMD_CHECKSUM:
      return "checksum";
    case CMD_ERASE:
      return "erase";
    case CMD_INIT_BOOTLOADER:
      return "init";
    case CMD_FINISH:
      return "finish";
    default:
      return std::to_string(code);
  }
}

// The flash starts fully erased, as after an ERASE.
Klt50Device::Klt50Device(DeviceOptions options) : options_(std::move(options)) {
  flash_.fill(kErasedByte);
}

// A key that is absent or has a count of 0 means no fault. A positive count is used up one call at
// a time, while a negative count (kAlways) is never decremented and so applies every time.
template <typename Key>
bool Klt50Device::take_fault(std::map<Key, int>& faults, Key key) {
  const auto it = faults.find(key);
  if (it == faults.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

// The silent check comes first, so a silenced reply uses up a silent count but no delayed_only
// count. With delayed_only empty, take_fault is not called, and every reply gets reply_delay_ms.
std::vector<Reply> Klt50Device::answer(std::uint8_t code, std::size_t in_length,
                                       std::vector<std::uint8_t> message) {
  if (take_fault(options_.silent, code)) return {};
  const std::uint32_t added_delay =
      options_.delayed_only.empty() || take_fault(options_.delayed_only, code)
          ? options_.reply_delay_ms
          : 0;
  // The reply's pieces, with real-time bytes inside it as pieces of their own.
  std::vector<std::vector<std::uint8_t>> pieces(1);
  // Only one byte is inserted per index, and realtime_inside_at wins over realtime_inside_every
  // when both fall on the same index.
  const auto real_time_before = [this, &message](std::size_t index) -> std::uint8_t {
    if (index == 0 || index >= message.size()) return 0;  // never before the F0 or after the F7
    if (options_.realtime_inside_at != 0 && index == options_.realtime_inside_at) {
      return kActiveSensing;
    }
    if (options_.realtime_inside_every != 0 && index % options_.realtime_inside_every == 0) {
      return kTimingClock;
    }
    return 0;
  };
  std::size_t real_time_bytes = 0;
  // Each real-time byte closes the current piece, becomes a piece of its own and opens a new one.
  // A 5-byte message with every = 2 gives [b0 b1][F8][b2 b3][F8][b4].
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (const std::uint8_t real_time = real_time_before(i)) {
      pieces.push_back({real_time});
      pieces.emplace_back();
      ++real_time_bytes;
    }
    pieces.back().push_back(message[i]);
  }
  // The incoming message's wire time, then each reply byte's, measured to a reply's last byte.
  std::size_t bytes_on_wire = in_length + message.size() + real_time_bytes;
  if (options_.realtime_noise) {
    pieces.back().push_back(kTimingClock);
    ++bytes_on_wire;
  }
  std::vector<Reply> replies;
  // Every piece gets the same delay, measured to the reply's last byte, so all of them fall due
  // together and keep their order.
  const std::uint32_t delay = added_delay + ceil_ms(wire_time_us(bytes_on_wire, options_.baud));
  for (auto& piece : pieces) replies.push_back({std::move(piece), delay});
  // The lone FE counts one byte more: 26 bytes take 8320 us, which rounds up to 9 ms.
  if (options_.realtime_noise) {
    ++bytes_on_wire;
    replies.push_back(
        {{kActiveSensing}, added_delay + ceil_ms(wire_time_us(bytes_on_wire, options_.baud))});
  }
  return replies;
}

// A vanished device swallows every message without counting it.
std::vector<Reply> Klt50Device::on_message(const std::uint8_t* data, std::size_t length) {
  if (vanished_) return {};

  // The identity query must match FindDeviceString exactly in length and bytes, and it is tested
  // before any frame parsing.
  if (length == wire::kIdentityQueryLength &&
      std::memcmp(data, FindDeviceString, wire::kIdentityQueryLength) == 0) {
    ++counters_.identity_queries;
    std::vector<std::uint8_t> reply(kIdentityReplyLength, 0);
    reply.front() = wire::kSysexStart;
    reply[kFrameMarkerIndex] = kFrameMarker;
    reply[wire::kIdentityReplyMarkerIndex] =
        options_.decoy_identity ? kDecoyIdentityMarker : wire::kIdentityReplyMarker;
    reply[wire::kIdentityReplyVersionIndex] = options_.hardware_version;
    reply.back() = wire::kSysexEnd;
    return answer(kIdentityCode, length, std::move(reply));
  }

  // A message of one byte, or one that does not start F0 00, is counted as another message.
  if (length <= kFrameMarkerIndex || data[0] != wire::kSysexStart ||
      data[kFrameMarkerIndex] != kFrameMarker) {
    ++counters_.other_messages;
    return {};
  }

  // A frame: F0 00 code, parameter nibbles, data nibbles, CRC nibbles, F7.
  const bool layout_ok =
      length >= wire::kFrameOverhead && (length - wire::kFrameOverhead) % 2 == 0 &&
      (length - wire::kFrameOverhead) / 2 <= wire::kMaxFrameData &&
      data[length - 1] == wire::kSysexEnd && data[wire::kFrameCodeIndex] <= kDataByteMax &&
      std::all_of(data + wire::kFrameParameterIndex, data + length - 1,
                  [](std::uint8_t b) { return b <= kNibbleMax; });
  // The layout needs the bytes after the overhead to come in pairs of nibbles and to hold no more
  // than kMaxFrameData bytes. It also needs a final F7, a code that is a data byte, and nothing
  // above 0x0F from the parameter through the CRC.
  if (!layout_ok) {
    ++counters_.bad_frames;
    return {};
  }
  // This is the number of data bytes, each carried as two nibbles.
  const std::size_t count = (length - wire::kFrameOverhead) / 2;
  const std::size_t crc_index = wire::frame_checksum_index(count);
  // The CRC runs over crc_index - 1 bytes, starting at the 00 marker after F0 and ending at the
  // last data nibble.
  const std::uint32_t received_crc = read_nibbles(data + crc_index, wire::kFrameChecksumNibbles);
  // The CRC covers everything between the F0 and the CRC itself.
  if (calcChecksum(data + 1, static_cast<std::uint32_t>(crc_index - 1)) != received_crc) {
    ++counters_.bad_frames;
    return {};
  }
  const std::uint32_t parameter =
      read_nibbles(data + wire::kFrameParameterIndex, wire::kFrameParameterNibbles);
  // The high nibble comes first in each pair.
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pair = data + wire::kFrameDataIndex + 2 * i;
    bytes[i] = static_cast<std::uint8_t>((pair[0] << kNibbleBits) | pair[1]);
  }
  // `length` travels on so that the incoming frame's wire time counts in the reply's delay.
  return handle_frame(data[wire::kFrameCodeIndex], parameter, bytes.data(), count, length);
}

// The vanish fault is used up only if it has struck; a device that has not yet vanished keeps its
// count. The flash and blocks_written_ stay as they were.
void Klt50Device::power_cycle() {
  if (vanished_) options_.vanish_after_blocks = kNeverVanishes;
  vanished_ = false;
}

std::vector<Reply> Klt50Device::handle_frame(std::uint8_t code, std::uint32_t parameter,
                                             const std::uint8_t* data, std::size_t count,
                                             std::size_t in_length) {
  // Known commands need an exact data count (kBlockSize for WRITE, 0 for the rest), while unknown
  // codes may carry any count. Only WRITE and READ are checked against the flash bounds.
  const bool known = is_known_command(code);
  const std::size_t expected_count = code == CMD_WRITE_BLOCK ? wire::kBlockSize : 0;
  const bool addressed = code == CMD_WRITE_BLOCK || code == CMD_READ_BLOCK;
  if ((known && count != expected_count) || (addressed && !block_inside_flash(parameter))) {
    ++counters_.bad_frames;
    return {};
  }

  // blocks_written_ counts stored writes. With N = 2 the third WRITE vanishes, and with N = 0 the
  // first does, before it is counted or logged.
  if (code == CMD_WRITE_BLOCK && options_.vanish_after_blocks >= 0 &&
      blocks_written_ >= options_.vanish_after_blocks) {
    vanished_ = true;
    return {};
  }

  // FINISH and unknown codes are counted and logged too, even though they get no reply.
  ++counters_.commands[code];
  log_.push_back(code);

  switch (code) {
    case CMD_INIT_BOOTLOADER:
      return answer(code, in_length, ack(code));
    case CMD_ERASE:
      // ERASE fills the whole flash, not just the firmware area.
      flash_.fill(kErasedByte);
      return answer(code, in_length, ack(code));
    case CMD_WRITE_BLOCK:
      std::copy(data, data + count, flash_.begin() + parameter);
      writes_.push_back(parameter);
      ++blocks_written_;
      // This end can stretch computed_checksum past kChecksumAreaEnd.
      highest_written_end_ =
          std::max(highest_written_end_, parameter + static_cast<std::uint32_t>(count));
      return answer(code, in_length, ack(code));
    case CMD_READ_BLOCK: {
      reads_.push_back(parameter);
      // The read-back repeats F0 00 and the code, then each flash byte as two nibbles, the high
      // one first.
      std::vector<std::uint8_t> reply(wire::read_back_min_length(wire::kBlockSize), 0);
      reply.front() = wire::kSysexStart;
      reply[kFrameMarkerIndex] = kFrameMarker;
      reply[wire::kFrameCodeIndex] = code;
      for (std::size_t i = 0; i < wire::kBlockSize; ++i) {
        const std::uint8_t byte = flash_[parameter + i];
        reply[wire::kReadBackDataIndex + 2 * i] = static_cast<std::uint8_t>(byte >> kNibbleBits);
        reply[wire::kReadBackDataIndex + 2 * i + 1] = byte & kNibbleMax;
      }
      reply.back() = wire::kSysexEnd;
      // Flipping bit 0 of the first data nibble keeps it a valid nibble, so the layout stays good
      // and only the data is wrong.
      if (take_fault(options_.corrupt_reads, parameter)) {
        reply[wire::kReadBackDataIndex] ^= kCorruptNibbleBit;
      }
      return answer(code, in_length, std::move(reply));
    }
    case CMD_CHECKSUM:
      // A later CHECKSUM replaces an earlier one.
      received_checksum_ = parameter;
      return answer(code, in_length, ack(code));
    // FINISH bypasses answer, so silent, delays and noise never apply to it.
    case CMD_FINISH:
      finished_ = true;
      return {};
    default:
      return {};
  }
}

// For example, writes that end at 0x8100 make the checksum cover 0x2000 to 0x8100, which is 0x6100
// / 0x100 = 97 blocks. Each step's length is clipped to what is left of the flash.
std::uint32_t Klt50Device::computed_checksum() const {
  const std::uint32_t end = std::max(kChecksumAreaEnd, highest_written_end_);
  std::uint32_t checksum = 0;
  for (std::uint32_t address = kFirmwareStart; address < end; address += wire::kBlockSize) {
    checksum = runningChecksum(
        checksum, flash_.data() + address,
        static_cast<int>(std::min<std::size_t>(wire::kBlockSize, kFlashSize - address)));
  }
  return endRunningChecksum(checksum);
}

// This is false until a CHECKSUM command has been received.
bool Klt50Device::checksum_matches() const {
  return received_checksum_.has_value() && *received_checksum_ == computed_checksum();
}

std::string Klt50Device::flash_sha256() const {
  return sha256_hex(flash_.data() + kFirmwareStart, kFirmwareEnd - kFirmwareStart);
}

// Known commands are listed in a fixed order, with 0 for any not received. Unknown codes follow in
// ascending order, since that is how the map iterates.
std::string Klt50Device::summary() const {
  // This prints a value as 0x and eight zero-padded hex digits.
  const auto hex32 = [](std::uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex;
    out.width(8);
    out.fill('0');
    out << value;
    return out.str();
  };
  const auto yes_no = [](bool value) { return value ? "yes" : "no"; };

  std::ostringstream out;
  out << "commands: identity " << counters_.identity_queries;
  for (const std::uint8_t code : {CMD_INIT_BOOTLOADER, CMD_ERASE, CMD_WRITE_BLOCK, CMD_READ_BLOCK,
                                  CMD_CHECKSUM, CMD_FINISH}) {
    const auto it = counters_.commands.find(code);
    out << ", " << command_name(code) << ' ' << (it == counters_.commands.end() ? 0 : it->second);
  }
  for (const auto& [code, count] : counters_.commands) {
    if (!is_known_command(code)) out << ", code " << int{code} << ' ' << count;
  }
  out << "\nbad frames: " << counters_.bad_frames;
  out << "\nother messages: " << counters_.other_messages;
  out << "\nchecksum received: " << (received_checksum_ ? hex32(*received_checksum_) : "none");
  out << "\nchecksum computed: " << hex32(computed_checksum());
  out << "\nchecksum match: " << yes_no(checksum_matches());
  out << "\nfinished: " << yes_no(finished_);
  out << "\nvanished: " << yes_no(vanished_);
  out << "\nflash sha256: " << flash_sha256() << '\n';
  return out.str();
}

}  // namespace klt50
