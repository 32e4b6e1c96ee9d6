// The receive state machine followed by the three reply waits: the input's bytes reach
// MidiInputProc in packets and packet lists that the input cuts, then WaitMIDIReply,
// WaitMIDIReplyHWVersion and WaitMIDIReplyVerify run with a time-out of 0 on the virtual clock.
// What the waits see is checked against the message the stream holds, found here the plain way:
// the message begun by the last F0, without the real-time bytes inside it, complete when its F7
// came within the receive buffer.
//
// Input: the count to verify (a byte; 255 stands for a whole block, 256), a flags byte (1: the
// trace is on, so the captured bytes are written out; 2: the expected block differs from the
// message in one bit), the flipped byte's index, then packets: a length byte and that many bytes;
// a length byte of 255 ends the packet list so far, 254 adds a packet without data.
#include <optional>
#include <vector>

#include "app/main.h"
#include "fuzz/fuzz_support.h"
#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"
#include "platform/trace.h"
#include "protocol/wire.h"

// The transport's own (midi/trace_capture.h, not published): starts capturing what comes in while
// the trace is open, as every send does first.
void SyncTraceCapture();

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kWholeBlockCount = 255;
constexpr std::uint8_t kEndOfList = 255;
constexpr std::uint8_t kNoDataPacket = 254;
enum Flags : std::uint8_t { kTrace = 1, kFlipExpected = 2 };

struct Host {
  host::VirtualClock clock;
  host::ScriptedUi ui;
  host::Installed installed{&clock, &ui, nullptr};
};

// The message the waits must judge, or none.
std::optional<Bytes> judged_message(const Bytes& stream) {
  std::size_t start = stream.size();
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == wire::kSysexStart) start = i;
  }
  if (start == stream.size()) return std::nullopt;
  Bytes message{wire::kSysexStart};
  for (std::size_t i = start + 1; i < stream.size(); ++i) {
    if (stream[i] >= wire::kFirstRealTime) continue;
    if (message.size() >= kMidiInputBufferSize) return std::nullopt;
    message.push_back(stream[i]);
    if (stream[i] == wire::kSysexEnd) return message;
  }
  return std::nullopt;
}

void deliver(std::vector<Bytes>& packets, std::vector<bool>& no_data) {
  if (packets.empty()) return;
  std::vector<MIDIPacket> list(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    list[i].timeStamp = 0;
    list[i].length = static_cast<std::uint16_t>(packets[i].size());
    list[i].data = no_data[i] ? nullptr : packets[i].data();
  }
  const MIDIPacketList packet_list{static_cast<std::uint32_t>(list.size()), list.data()};
  MidiInputProc(&packet_list, nullptr, nullptr);
  packets.clear();
  no_data.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host* const rig = new Host;  // for the whole run, like the program's own host
  ResetProgramState();
  rig->ui.log.clear();

  fuzz::Reader in(data, size);
  const std::uint8_t count_byte = in.byte();
  const std::uint32_t count = count_byte == kWholeBlockCount ? wire::kBlockSize : count_byte;
  const std::uint8_t flags = in.byte();
  const std::uint8_t flip_at = in.byte();
  if ((flags & kTrace) != 0) {
    FUZZ_CHECK(OpenTrace("/dev/null"));
    // What comes in is captured from the next send or wait on; the waits below write it out.
    SyncTraceCapture();
  }

  Bytes stream;
  std::vector<Bytes> packets;
  std::vector<bool> no_data;
  while (!in.empty()) {
    const std::uint8_t length = in.byte();
    if (length == kEndOfList) {
      deliver(packets, no_data);
    } else if (length == kNoDataPacket) {
      packets.emplace_back(3, wire::kSysexStart);  // a length, but no data to read it from
      no_data.push_back(true);
    } else {
      packets.push_back(in.bytes(length));
      no_data.push_back(false);
      stream.insert(stream.end(), packets.back().begin(), packets.back().end());
    }
  }
  deliver(packets, no_data);

  const std::optional<Bytes> message = judged_message(stream);
  FUZZ_CHECK(WaitMIDIReply(0) == message.has_value());

  std::uint8_t version = 0;
  if (message && message->size() >= wire::kIdentityReplyVersionIndex + 2 &&
      (*message)[wire::kIdentityReplyMarkerIndex] == wire::kIdentityReplyMarker) {
    version = (*message)[wire::kIdentityReplyVersionIndex];
  }
  FUZZ_CHECK(WaitMIDIReplyHWVersion(0) == version);

  // The block the message carries, if it is long enough: verifying against it must succeed, and
  // against it with one bit flipped must not; a message too short for `count` bytes, or none,
  // verifies nothing.
  Bytes expected(count, 0x5A);
  const bool carries = message && message->size() >= wire::read_back_min_length(count);
  const bool flipped = (flags & kFlipExpected) != 0 && count > 0;
  if (carries) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t high = wire::kReadBackDataIndex + 2 * std::size_t{i};
      expected[i] = static_cast<std::uint8_t>(((*message)[high] << 4) | (*message)[high + 1]);
    }
    if (flipped) expected[flip_at % count] ^= 0x10;
  }
  const bool verified = WaitMIDIReplyVerify(0, expected.data(), count);
  FUZZ_CHECK(verified == (message.has_value() && (count == 0 || (carries && !flipped))));

  CloseTrace();
  return 0;
}
