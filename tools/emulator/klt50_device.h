// The device side of the KLT50 bootloader protocol: a 64 KiB flash, frame checks, replies, and
// faults to inject. Pure logic: messages in, replies out; the MIDI side is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace klt50 {

constexpr std::size_t kFlashSize = 65536;
constexpr std::uint32_t kFirmwareStart = 0x2000;
constexpr std::uint32_t kFirmwareEnd = 0x8100;  // one past the last byte the updater writes
// Wire time of one MIDI byte on a DIN cable: 31250 baud, 10 bits per byte (start, 8 data, stop).
constexpr std::uint32_t kDinBaud = 31250;
constexpr std::uint32_t kBitsPerMidiByte = 10;

struct DeviceOptions {
  std::uint8_t hardware_version = 1;
  std::uint32_t reply_delay_ms = 0;  // added before every reply
  std::uint32_t baud = 0;            // 0: no pacing; otherwise bytes take 10 bits each at this rate
  // Commands (by code) that get no reply: -1 always, K > 0 the first K times. Code 0 = identity.
  std::map<std::uint8_t, int> silent;
  // Read-backs of these block addresses are corrupted: -1 always, K > 0 the first K times.
  std::map<std::uint32_t, int> corrupt_reads;
  bool realtime_noise = false;  // F8 and FE inside and after every reply
  bool decoy_identity = false;  // answers the identity query with 02 at index 2
  int vanish_after_blocks = -1; // disappears after this many write commands (-1: never)
  std::size_t packet_size = 0;  // split replies into packets of this many bytes (0: whole)
};

struct Reply {
  std::vector<std::uint8_t> bytes;
  std::uint32_t delay_ms;  // from the moment the message was received
};

struct Counters {
  std::map<std::uint8_t, int> commands;  // frames with a good layout and CRC, by code
  int identity_queries = 0;
  int bad_frames = 0;                    // wrong layout or CRC: no reply
  int other_messages = 0;
};

class Klt50Device {
 public:
  explicit Klt50Device(DeviceOptions options = {});

  // One complete SysEx message (F0 ... F7) arrived. Returns what the device sends back.
  std::vector<Reply> on_message(const std::uint8_t* data, std::size_t length);

  const std::array<std::uint8_t, kFlashSize>& flash() const { return flash_; }
  const Counters& counters() const { return counters_; }
  bool vanished() const { return vanished_; }
  bool finished() const { return finished_; }
  std::optional<std::uint32_t> received_checksum() const { return received_checksum_; }
  // The image checksum over the flash, computed the way the updater computes it.
  std::uint32_t computed_checksum() const;
  bool checksum_matches() const;
  // Every write (address order as received) and read address, for tests.
  const std::vector<std::uint32_t>& write_addresses() const { return writes_; }
  const std::vector<std::uint32_t>& read_addresses() const { return reads_; }
  // Every command code received with a good frame, in order.
  const std::vector<std::uint8_t>& command_log() const { return log_; }

  // SHA-256 (hex) of the flash from kFirmwareStart to kFirmwareEnd.
  std::string flash_sha256() const;
  // Lines for the emulator's exit: commands counted, checksum match, flash hash.
  std::string summary() const;

 private:
  DeviceOptions options_;
  std::array<std::uint8_t, kFlashSize> flash_{};
  Counters counters_;
  bool vanished_ = false;
  bool finished_ = false;
  std::optional<std::uint32_t> received_checksum_;
  std::uint32_t highest_written_end_ = 0;
  std::vector<std::uint32_t> writes_;
  std::vector<std::uint32_t> reads_;
  std::vector<std::uint8_t> log_;
};

// SHA-256 of `length` bytes, as 64 hex digits.
std::string sha256_hex(const std::uint8_t* data, std::size_t length);

}  // namespace klt50
