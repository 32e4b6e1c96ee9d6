/*
 * Turns the arguments of klt50-emulator into EmulatorOptions and holds its --help text.
 * parse_emulator_options walks the arguments once, left to right: local lambdas take an option's
 * value from the next argument, check numbers through parse_number against a maximum chosen per
 * option, and read CMD[:K] values through split_count and parse_command into the device's count
 * maps. A repeated flag overwrites the earlier value, while map entries under different codes or
 * addresses pile up. After the loop one cross-check rejects --stdio together with any other
 * service. The first mistake returns false with a message naming the option, leaving options
 * partly filled.
 */
#include "tools/emulator/emulator_options.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "protocol/wire.h"

namespace klt50 {

namespace {

// Also the upper bound for a command given as a number, since a command code travels as a SysEx
// data byte too.
constexpr std::uint8_t kMaxDataByte = 0x7F;  // the hardware version travels inside a SysEx

// A whole number in decimal, or in hex with 0x; nothing else may follow it.
bool parse_number(const std::string& text, unsigned long long max, unsigned long long& value) {
  // strtoull itself would accept a sign and turn "-1" into a huge wrapped value without setting
  // errno, so a sign is refused here.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets strtoull pick the base from the prefix: "0x10" gives 16 and "10" gives 10, while a
  // leading 0 reads as octal, so "010" gives 8.
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // Each test refuses a different input: ERANGE for a number past unsigned long long, no digits at
  // all ("x"), trailing text ("12ms"), and a value over the option's maximum ("200" with max 127).
  if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

// "WHAT[:K]": the part before the colon, and K (kAlways without one).
bool split_count(const std::string& text, std::string& what, int& count) {
  // Without a colon, find gives npos and substr takes the whole text, so "write" yields what
  // "write" with count kAlways.
  const auto colon = text.find(':');
  what = text.substr(0, colon);
  count = kAlways;
  // An empty part before the colon, as in ":3" or an empty argument, is refused in either branch.
  if (colon == std::string::npos) return !what.empty();
  unsigned long long k = 0;
  // K must be 1 to INT_MAX so the cast below cannot narrow: "write:3" gives 3, while "write:0" and
  // "write:" are refused.
  if (!parse_number(text.substr(colon + 1), std::numeric_limits<int>::max(), k) || k == 0) {
    return false;
  }
  count = static_cast<int>(k);
  return !what.empty();
}

bool parse_command(const std::string& text, std::uint8_t& code) {
  // The names are tried before a number, so a word never reaches parse_number; anything else must
  // be a raw code from 0 to 127, e.g. "0x12" gives 18.
  static const std::array<std::pair<const char*, std::uint8_t>, 7> kNames = {{
      {"identity", kIdentityCode},
      {"init", CMD_INIT_BOOTLOADER},
      {"erase", CMD_ERASE},
      {"write", CMD_WRITE_BLOCK},
      {"read", CMD_READ_BLOCK},
      {"checksum", CMD_CHECKSUM},
      {"finish", CMD_FINISH},
  }};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      code = value;
      return true;
    }
  }
  unsigned long long number = 0;
  if (!parse_number(text, kMaxDataByte, number)) return false;
  code = static_cast<std::uint8_t>(number);
  return true;
}

}  // namespace

bool parse_emulator_options(const std::vector<std::string>& args, EmulatorOptions& options,
                            std::string& error) {
  DeviceOptions& device = options.device;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Advances i past the value so that the value is never taken for the next option; an option
    // that is the last argument fails here.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = option + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    // Wraps value with a range check, so the caller can cast n to the option's type without loss.
    const auto number = [&](unsigned long long max, unsigned long long& out) {
      std::string text;
      if (!value(text)) return false;
      if (!parse_number(text, max, out)) {
        error = option + ": not a number from 0 to " + std::to_string(max) + ": " + text;
        return false;
      }
      return true;
    };
    // CMD[:K]: a command kind, and how many times (kAlways without K), into `counts`.
    const auto command_count = [&](std::map<std::uint8_t, int>& counts) {
      std::string text;
      if (!value(text)) return false;
      std::string what;
      int count = 0;
      std::uint8_t code = 0;
      if (!split_count(text, what, count) || !parse_command(what, code)) {
        error = option +
                ": expected CMD[:K] (CMD a code or identity, init, erase, write, read, checksum, "
                "finish; K > 0): " +
                text;
        return false;
      }
      // A later option for the same command replaces the earlier count: "--silent write:2 --silent
      // write" leaves write silent always.
      counts[code] = count;
      return true;
    };
    // The maxima passed to number match the target field types, which keeps each static_cast below
    // exact.
    constexpr unsigned long long kMaxU32 = std::numeric_limits<std::uint32_t>::max();
    constexpr unsigned long long kMaxInt = std::numeric_limits<int>::max();
    unsigned long long n = 0;
    std::string text;

    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--jack") {
      options.jack = true;
    } else if (option == "--alsa") {
      options.alsa = true;
    } else if (option == "--prompt") {
      options.prompt = true;
    } else if (option == "--rawmidi") {
      if (!value(text)) return false;
      options.rawmidi = text;
    } else if (option == "--stdio") {
      options.stdio = true;
    } else if (option == "--server") {
      if (!value(text)) return false;
      options.server = text;
    } else if (option == "--name") {
      // value writes straight into jack_name, so the emptiness check has to follow it.
      if (!value(options.jack_name)) return false;
      if (options.jack_name.empty()) {
        error = "--name needs a name that is not empty";
        return false;
      }
    } else if (option == "--hw-version") {
      if (!number(kMaxDataByte, n)) return false;
      device.hardware_version = static_cast<std::uint8_t>(n);
    } else if (option == "--delay-ms") {
      if (!number(kMaxU32, n)) return false;
      device.reply_delay_ms = static_cast<std::uint32_t>(n);
    } else if (option == "--delay-only") {
      if (!command_count(device.delayed_only)) return false;
    } else if (option == "--baud") {
      if (!number(kMaxU32, n)) return false;
      device.baud = static_cast<std::uint32_t>(n);
    } else if (option == "--silent") {
      if (!command_count(device.silent)) return false;
    } else if (option == "--corrupt-read") {
      if (!value(text)) return false;
      std::string what;
      int count = 0;
      unsigned long long address = 0;
      // The address may go up to kFlashSize minus one block size, so a whole block starting there
      // lies inside the flash.
      if (!split_count(text, what, count) ||
          !parse_number(what, kFlashSize - wire::kBlockSize, address)) {
        error =
            "--corrupt-read: expected ADDR[:K] (ADDR a block address inside the flash; "
            "K > 0): " +
            text;
        return false;
      }
      // Keyed by address, so several --corrupt-read options for different blocks all stay, and one
      // for the same block replaces its count.
      device.corrupt_reads[static_cast<std::uint32_t>(address)] = count;
    } else if (option == "--realtime-noise") {
      device.realtime_noise = true;
    } else if (option == "--realtime-inside") {
      if (!value(text)) return false;
      // "every:" is six characters, hence substr(6): "every:4" leaves "4", and a plain "5" is
      // parsed as it stands.
      const bool every = text.starts_with("every:");
      unsigned long long position = 0;
      // Zero is refused in both forms, since position 0 or a step of 0 bytes has no meaning here;
      // the upper bound is kMaxReply.
      if (!parse_number(every ? text.substr(6) : text, kMaxReply, position) || position == 0) {
        error = "--realtime-inside: expected K or every:N (1 to " + std::to_string(kMaxReply) +
                "): " + text;
        return false;
      }
      (every ? device.realtime_inside_every : device.realtime_inside_at) =
          static_cast<std::size_t>(position);
    } else if (option == "--decoy") {
      device.decoy_identity = true;
    } else if (option == "--vanish-after") {
      if (!number(kMaxInt, n)) return false;
      device.vanish_after_blocks = static_cast<int>(n);
    } else if (option == "--packet-size") {
      if (!number(kMaxU32, n)) return false;
      device.packet_size = static_cast<std::size_t>(n);
    } else if (option == "--flash-out") {
      if (!value(text)) return false;
      options.flash_out = text;
    } else {
      error = "unknown option: " + option + " (see --help)";
      return false;
    }
  }
  // Checked after the loop so the order of the options does not matter; --rawmidi alongside --jack
  // or --alsa passes this test.
  if (options.stdio && (options.jack || options.alsa || options.rawmidi)) {
    error =
        "--stdio plays the device on standard input and output alone: not with --jack, --alsa "
        "or --rawmidi";
    return false;
  }
  return true;
}

std::string emulator_usage() {
  // A raw string literal, so the text's quotes and line breaks appear exactly as written, with no
  // escapes.
  return R"(Usage: klt50-emulator [OPTION]...
A virtual KLT50 in its bootloader, on JACK, the ALSA sequencer, a raw MIDI device or standard
input and output, for testing the updater.

Services (default: every one that is there; it fails when none is):
  --jack                 register on JACK as client "KLT50" with MIDI ports "in" and "out";
                         never starts a JACK server
  --alsa                 register on the ALSA sequencer as client "KLT50" with one duplex
                         port "KLT50" (needs /dev/snd/seq)
  --rawmidi DEVICE       play the device on the raw MIDI device DEVICE alone, e.g. the device
                         side of a USB MIDI gadget (hw:ID,0, ID the gadget's MIDI function id):
                         the host side of the bus then sees a real USB MIDI device. When the
                         gadget is unplugged the emulator prints "unplugged", waits for the
                         device to come back, prints "plugged in" and starts afresh with its
                         flash as it was
  --stdio                play the device on standard input and output alone: raw MIDI bytes
                         in on standard input, the replies out on standard output, and every
                         line the emulator prints ("ready", "vanished ...", the summary) on
                         standard error. The end of the input ends it with the summary, once
                         the replies still due have gone out; so does a reader of its output
                         that has gone. A vanished device falls silent and reads on
  --server NAME          the JACK server to use (default: $JACK_DEFAULT_SERVER, else the
                         default server)
  --name NAME            the JACK client's name, for several devices on one server (default
                         KLT50)
  --prompt               on JACK, answer in the cycle that handed over the message, as a
                         device whose reply is back before the next cycle (default: from the
                         next cycle on)

Device:
  --hw-version N         hardware version in the identity reply (0 to 127, default 1)
  --delay-ms N           wait N ms before every reply
  --delay-only CMD[:K]   add --delay-ms only to the replies to CMD, always or the first K
                         times; the other replies come at once (repeatable; CMD as for
                         --silent)
  --baud N               pace messages like a MIDI cable at N baud, 10 bits a byte (31250 is
                         a DIN cable: 320 us a byte); each message takes its wire time before
                         it is handled and each reply its own
  --silent CMD[:K]       carry out CMD but send no reply, always or the first K times; CMD is
                         a code number or identity, init, erase, write, read, checksum, finish
                         (repeatable)
  --corrupt-read ADDR[:K]
                         flip a nibble in the read-back of the block at ADDR (decimal or 0x
                         hex), always or the first K times (repeatable)
  --realtime-noise       send F8 directly after each reply's F7 and FE on its own after that
  --realtime-inside K    put an FE inside each reply, before its byte K (K > 0), as an event of
                         its own between the reply's pieces
  --realtime-inside every:N
                         the same with an F8 after every N bytes of each reply
  --decoy                answer the identity query with 02 where 01 belongs ("no device")
  --vanish-after N       answer N write commands; at the next one the device disappears: the
                         JACK client closes and the ALSA port is deleted; on a raw MIDI device
                         or standard output it falls silent (unplug it, or end the input, to
                         take it away). Prints "vanished after N blocks written" then
  --packet-size N        send replies in pieces of at most N bytes (JACK events, ALSA events,
                         raw MIDI writes)
  --flash-out FILE       write the whole 64 KiB flash to FILE at exit

  --help                 show this text

Prints "ready" when registered. On SIGINT or SIGTERM, when the JACK server shuts down, or when
the input of --stdio ends, prints a summary (commands counted, bad frames, checksum received and
computed, whether they match, SHA-256 of the flash from 0x2000 to 0x80ff), writes --flash-out and
exits with status 0.
)";
}

}  // namespace klt50
