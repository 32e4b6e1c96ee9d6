// The device side of the KLT50 bootloader protocol: a 64 KiB flash, frame checks, replies, and
// faults to inject. Pure logic: messages in, replies out; the MIDI side is the caller's.
//
// What the device does with each message (one complete SysEx message, F0 ... F7):
// - the identity query (exactly the updater's FindDeviceString): F0 00 01 <hardware version> F7;
// - a command frame (F0 00 code, 8 parameter nibbles, 2n data nibbles, 4 CRC nibbles, F7) with a
//   good layout and CRC: INIT, ERASE, WRITE and CHECKSUM are acknowledged with F0 00 <code> 00 F7;
//   READ is answered with F0 00 03, the 256 bytes at the address as 512 nibbles, F7; FINISH and
//   unknown codes get no reply. ERASE fills the whole flash with 0xFF; WRITE stores its 256 bytes;
//   CHECKSUM records its parameter.
// - a frame with a bad layout or CRC, a WRITE without exactly 256 data bytes, a command without
//   data that carries some, or a WRITE or READ whose block does not lie wholly inside the flash:
//   no reply, counted as a bad frame;
// - anything else (not F0 00 ...): no reply, counted as another message.
//
// Faults:
// - reply_delay_ms and baud pacing: each incoming message takes its wire time before it is
//   handled, and each reply its own wire time; both end up in Reply::delay_ms. With delayed_only
//   not empty, reply_delay_ms goes only to the replies of the commands named there (each always,
//   or its first K replies); the others get their wire time alone.
// - silent: the command is carried out as usual but its reply is not sent.
// - corrupt_reads: the read-back of that address has one data nibble flipped.
// - realtime_noise: a timing clock (F8) directly after every reply's F7, in the same packet, and
//   an active sensing byte (FE) on its own after it.
// - realtime_inside_at = K: an active sensing byte (FE) inside every reply, before its byte K;
//   realtime_inside_every = N: a timing clock (F8) after every N bytes of a reply, its F7 aside.
//   MIDI lets real-time bytes interleave anywhere; a receiver must not take them for data. The
//   reply is then handed out in pieces, each real-time byte a piece of its own between them (a
//   real-time event between the pieces of a split SysEx, as sequencer bridges pass them).
// - decoy_identity: the identity reply carries 02 at index 2 (reads as "no device").
// - vanish_after_blocks = N: N write commands are carried out and answered; the next write command
//   finds the device gone: it is not stored, not answered and not counted, and from then on the
//   device takes nothing at all (vanished() is true; whoever hosts it removes its endpoints).
//
// Powered again (power_cycle(), a device plugged back in) the device starts afresh in its
// bootloader with the flash as it was: a vanished device answers again, and the vanish fault,
// once it has struck, is used up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace klt50 {

constexpr std::size_t kFlashSize = 65536;
constexpr std::uint32_t kFirmwareStart = 0x2000;
constexpr std::uint32_t kFirmwareEnd = 0x8100;  // one past the last byte the updater writes
// The updater's checksum covers the firmware area up to here at least, counting what it did not
// write as erased (0xFF).
constexpr std::uint32_t kChecksumAreaEnd = 0x8000;
constexpr std::uint8_t kErasedByte = 0xFF;
// Wire time of one MIDI byte on a DIN cable: 31250 baud, 10 bits per byte (start, 8 data, stop),
// which makes 320 us a byte.
constexpr std::uint32_t kDinBaud = 31250;
constexpr std::uint32_t kBitsPerMidiByte = 10;
constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;
constexpr std::uint64_t kMicrosecondsPerMillisecond = 1000;

// Real-time bytes the device sends among and inside its replies.
constexpr std::uint8_t kTimingClock = 0xF8;
constexpr std::uint8_t kActiveSensing = 0xFE;

// Code 0 stands for the identity query in DeviceOptions::silent.
constexpr std::uint8_t kIdentityCode = 0;
// A fault count that never runs out.
constexpr int kAlways = -1;
// vanish_after_blocks of a device that never vanishes.
constexpr int kNeverVanishes = -1;

// Largest message the hosts collect; longer ones are cut, lose their F7 and count as bad frames.
constexpr std::size_t kMaxMessage = 2048;
// Largest reply: a read-back (516 bytes) with a noise byte behind it.
constexpr std::size_t kMaxReply = 1024;

struct DeviceOptions {
  std::uint8_t hardware_version = 1;
  std::uint32_t reply_delay_ms = 0;  // added before every reply (see delayed_only)
  // When not empty, reply_delay_ms is added only to the replies of these commands (by code, 0 =
  // identity): kAlways, or K > 0 to the first K replies.
  std::map<std::uint8_t, int> delayed_only{};
  std::uint32_t baud = 0;  // 0: no pacing; otherwise bytes take 10 bits each at this rate
  // Commands (by code) that get no reply: kAlways, or K > 0 the first K times. Code 0 = identity.
  std::map<std::uint8_t, int> silent{};
  // Read-backs of these block addresses are corrupted: kAlways, or K > 0 the first K times.
  std::map<std::uint32_t, int> corrupt_reads{};
  bool realtime_noise = false;         // F8 after every reply's F7, and an FE on its own after that
  std::size_t realtime_inside_at = 0;  // FE before reply byte K (0: none)
  std::size_t realtime_inside_every = 0;  // F8 after every N reply bytes (0: none)
  bool decoy_identity = false;            // answers the identity query with 02 at index 2
  // disappears at the write command after this many (kNeverVanishes: never)
  int vanish_after_blocks = kNeverVanishes;
  std::size_t packet_size = 0;  // hosts split replies into packets of this many bytes (0: whole)
};

struct Reply {
  std::vector<std::uint8_t> bytes;
  std::uint32_t delay_ms;  // from the moment the message was received
};

struct Counters {
  std::map<std::uint8_t, int> commands;  // frames with a good layout and CRC, by code
  int identity_queries = 0;
  int bad_frames = 0;  // wrong layout or CRC: no reply
  int other_messages = 0;
};

class Klt50Device {
 public:
  explicit Klt50Device(DeviceOptions options = {});

  // One complete SysEx message (F0 ... F7) arrived. Returns what the device sends back, in order.
  std::vector<Reply> on_message(const std::uint8_t* data, std::size_t length);
  // The device lost its power and has it again (see the top of this file).
  void power_cycle();

  const DeviceOptions& options() const { return options_; }
  const std::array<std::uint8_t, kFlashSize>& flash() const { return flash_; }
  const Counters& counters() const { return counters_; }
  bool vanished() const { return vanished_; }
  bool finished() const { return finished_; }
  std::optional<std::uint32_t> received_checksum() const { return received_checksum_; }
  // The image checksum over the flash, computed the way the updater computes it: the flash from
  // kFirmwareStart up to kChecksumAreaEnd or the end of the highest block written, whichever is
  // further, in 256-byte steps.
  std::uint32_t computed_checksum() const;
  bool checksum_matches() const;
  // Every write (address order as received) and read address, for tests.
  const std::vector<std::uint32_t>& write_addresses() const { return writes_; }
  const std::vector<std::uint32_t>& read_addresses() const { return reads_; }
  // Every command code received with a good frame, in order.
  const std::vector<std::uint8_t>& command_log() const { return log_; }

  // SHA-256 (hex) of the flash from kFirmwareStart to kFirmwareEnd.
  std::string flash_sha256() const;
  // Lines for the emulator's exit, each "name: value":
  //   commands: identity 1, init 1, erase 1, write 97, read 97, checksum 1, finish 1
  //   bad frames: 0
  //   other messages: 0
  //   checksum received: 0x1234abcd   (or "none")
  //   checksum computed: 0x1234abcd
  //   checksum match: yes             (or "no")
  //   finished: yes                   (or "no")
  //   vanished: no                    (or "yes")
  //   flash sha256: <64 hex digits>
  std::string summary() const;

 private:
  std::vector<Reply> handle_frame(std::uint8_t code, std::uint32_t parameter,
                                  const std::uint8_t* data, std::size_t count,
                                  std::size_t in_length);
  // Takes one use of a fault from `faults` for `key`; true when the fault applies.
  template <typename Key>
  static bool take_fault(std::map<Key, int>& faults, Key key);
  // Turns reply messages into Replies with their delays and noise, unless `code` is silent.
  std::vector<Reply> answer(std::uint8_t code, std::size_t in_length,
                            std::vector<std::uint8_t> message);

  DeviceOptions options_;
  std::array<std::uint8_t, kFlashSize> flash_{};
  Counters counters_;
  bool vanished_ = false;
  bool finished_ = false;
  int blocks_written_ = 0;
  std::optional<std::uint32_t> received_checksum_;
  std::uint32_t highest_written_end_ = 0;
  std::vector<std::uint32_t> writes_;
  std::vector<std::uint32_t> reads_;
  std::vector<std::uint8_t> log_;
};

// The name of a command code as the emulator prints it ("init", "write", ..., "identity" for 0),
// or the number for an unknown code.
std::string command_name(std::uint8_t code);
// Wire time of `bytes` MIDI bytes at `baud` (0: none), in microseconds.
std::uint64_t wire_time_us(std::size_t bytes, std::uint32_t baud);

// SHA-256 of `length` bytes, as 64 hex digits.
std::string sha256_hex(const std::uint8_t* data, std::size_t length);

}  // namespace klt50
