// The SysEx exchange: one send at a time to gDest, the receive state machine fed on the MIDI
// service's thread, and the three reply waits of the main thread.
#include "midi/macmidi.h"

#include <algorithm>
#include <cstdio>

#include "host/host.h"
#include "midi/endpoints.h"
#include "midi/trace_capture.h"
#include "platform/maclib.h"
#include "platform/trace.h"
#include "protocol/wire.h"

std::atomic<std::uint8_t> midi_input_buffer[kMidiInputBufferSize];
std::atomic<std::uint32_t> midi_input_length{0};
std::atomic<std::uint8_t> midi_input_ready{0};
std::atomic<std::uint32_t> midi_input_message_length{0};

MIDISysexSendRequest sysexSendRequest;

namespace {

// A send that the service never marks complete is given up after the longer of a floor and a
// generous multiple of the message's time on a DIN cable: 31250 baud, 10 bits a byte (start, 8
// data, stop), so 320 us a byte.
constexpr std::uint32_t kMidiBaud = 31250;
constexpr std::uint32_t kBitsPerMidiByte = 10;
constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;
constexpr std::uint64_t kMidiByteMicroseconds =
    kMicrosecondsPerSecond * kBitsPerMidiByte / kMidiBaud;  // 320
constexpr std::uint32_t kSendTimeoutFloorMs = 2000;
constexpr std::uint64_t kSendTimeoutWireTimeFactor = 4;

// An identity reply must carry its version byte before its F7.
constexpr std::uint32_t kIdentityReplyMinLength = wire::kIdentityReplyVersionIndex + 2;

// Set by the notification procedure when endpoints appear; read and cleared by the main thread.
std::atomic<bool> endpoints_added{false};
// Main thread: whether the device's endpoints have gone, and why the last send did not go out.
bool device_gone = false;
char send_failure[host::kSendFailureSize] = "";
constexpr const char* kDisconnectedText = "the device is disconnected";

void note_send_failure(const char* why) {
  copy_text(send_failure, sizeof send_failure, why);
  TraceLine("out: not sent to \"%s\": %s", DestinationName(), why);
}

std::uint32_t send_time_limit_ms(std::uint32_t length) {
  const std::uint64_t wire_ms = length * kMidiByteMicroseconds / 1000;
  const std::uint64_t limit =
      std::max<std::uint64_t>(kSendTimeoutFloorMs, wire_ms * kSendTimeoutWireTimeFactor);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, UINT32_MAX));
}

// Milliseconds from `elapsed` until the check after which a bound of `limit` ms has passed.
std::uint32_t until_next_check(std::uint32_t elapsed, std::uint32_t limit) {
  const std::uint64_t left = std::uint64_t{limit} - elapsed + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(left, UINT32_MAX));
}

// Reads the ready flag until it is set or more than `timeout` ms have passed since the start;
// between two readings the event loop runs until the receive path wakes it or the next reading
// is due. The reading after the loop decides.
bool wait_for_message(std::uint32_t timeout) {
  const std::uint32_t start = GetTickCount();
  while (midi_input_ready.load(std::memory_order_acquire) == 0) {
    if (MidiDeviceGone()) break;  // nothing more will come
    const std::uint32_t elapsed = GetTickCount() - start;
    if (elapsed > timeout) break;
    SleepUntilWoken(until_next_check(elapsed, timeout));
  }
  write_midi_debug(start);
  return midi_input_ready.load(std::memory_order_acquire) != 0;
}

std::uint8_t buffer_at(std::size_t index) {
  return midi_input_buffer[index].load(std::memory_order_relaxed);
}

// Ends the collection of the message just found; the ready flag stays set (Consumed).
void consume_message() {
  midi_input_length.store(0, std::memory_order_relaxed);
}

}  // namespace

void send_midi_message(const std::uint8_t* message, std::int32_t length) {
  SyncTraceCapture();
  if (TraceOn()) WriteCapturedToTrace(SourceName());  // what came in since the last wait, in order

  // Cleared before the message leaves, so that a reply arriving during the send is kept.
  midi_input_length.store(0, std::memory_order_relaxed);
  midi_input_message_length.store(0, std::memory_order_relaxed);
  midi_input_ready.store(0, std::memory_order_release);
  send_failure[0] = '\0';

  // Nothing more goes to a device that has gone.
  if (MidiDeviceGone()) {
    note_send_failure(kDisconnectedText);
    return;
  }
  if (TraceOn()) {
    TraceMessage(host::clock().now_ms(), "out", DestinationName(), message,
                 length > 0 ? static_cast<std::size_t>(length) : 0u);
  }

  const std::uint32_t count = length > 0 ? static_cast<std::uint32_t>(length) : 0u;
  sysexSendRequest.destination = gDest;
  sysexSendRequest.data = message;
  sysexSendRequest.bytesToSend = count;
  sysexSendRequest.complete.store(false, std::memory_order_relaxed);
  sysexSendRequest.completionProc = CompletionProc;
  sysexSendRequest.completionRefCon = nullptr;
  sysexSendRequest.result = host::SendResult::kSent;
  sysexSendRequest.failure[0] = '\0';

  host::MidiService& midi = host::midi();
  if (!midi.send_sysex(gOutPort, &sysexSendRequest)) {
    note_send_failure("the MIDI service refused the message");  // nothing to wait for
    return;
  }

  // The service marks the request complete on its own thread, and its completion procedure wakes
  // us; the wait handles no events. A service that never completes is given up after a bound, so
  // that the wait for the reply that follows times out and the caller's retries decide.
  const std::uint32_t start = GetTickCount();
  const std::uint32_t limit = send_time_limit_ms(count);
  while (!sysexSendRequest.complete.load(std::memory_order_acquire)) {
    const std::uint32_t elapsed = GetTickCount() - start;
    if (elapsed > limit) {
      midi.cancel_send(&sysexSendRequest);
      char why[host::kSendFailureSize];
      std::snprintf(why, sizeof why, "the MIDI service had not sent it after %u ms", limit);
      note_send_failure(why);
      return;
    }
    host::clock().sleep_until_woken(until_next_check(elapsed, limit));
  }
  switch (sysexSendRequest.result) {
    case host::SendResult::kSent:
      break;
    case host::SendResult::kDisconnected:
      device_gone = true;
      note_send_failure(kDisconnectedText);
      TraceLine("device: disconnected: %s", sysexSendRequest.failure);
      break;
    case host::SendResult::kRefused:
      note_send_failure(sysexSendRequest.failure[0] != '\0' ? sysexSendRequest.failure
                                                            : "the MIDI service refused it");
      break;
  }
}

const char* MidiSendFailure() {
  return send_failure;
}

bool MidiDeviceGone() {
  if (device_gone) return true;
  if (gDest == 0 && gSrc == 0) return false;  // no device yet
  host::MidiService& midi = host::midi();
  device_gone =
      (gDest != 0 && midi.endpoint_gone(gDest)) || (gSrc != 0 && midi.endpoint_gone(gSrc));
  if (device_gone) {
    TraceLine("device: disconnected: \"%s\" has gone", DestinationName());
  }
  return device_gone;
}

void ResetDeviceGone() {
  device_gone = false;
}

void MidiNotifyProc(const host::MIDINotification* message, void* /*refCon*/) {
  if (message != nullptr &&
      message->messageID == host::MIDINotificationMessageID::kMIDIMsgObjectAdded) {
    endpoints_added.store(true, std::memory_order_release);
  }
  host::wake_main_thread();
}

bool MidiEndpointsAdded() {
  return endpoints_added.exchange(false, std::memory_order_acq_rel);
}

// The request's complete field tells the end; this only wakes the main thread, which waits for it.
void CompletionProc(MIDISysexSendRequest* /*request*/) {
  host::wake_main_thread();
}

void MidiInputProc(const MIDIPacketList* pktlist, void* /*readProcRefCon*/,
                   void* /*srcConnRefCon*/) {
  if (pktlist == nullptr || pktlist->packet == nullptr) return;
  bool ended_message = false;
  for (std::uint32_t p = 0; p < pktlist->numPackets; ++p) {
    const MIDIPacket& packet = pktlist->packet[p];
    if (packet.data == nullptr) continue;
    CaptureReceived(packet.data, packet.length);
    for (std::uint16_t i = 0; i < packet.length; ++i) {
      process_midi_input(packet.data[i]);
      ended_message = ended_message || packet.data[i] == wire::kSysexEnd;
    }
  }
  // A message completed: the main thread's wait ends now rather than at its next reading.
  if (ended_message && midi_input_ready.load(std::memory_order_relaxed) != 0) {
    host::wake_main_thread();
  }
}

void process_midi_input(std::uint8_t byte) {
  std::uint32_t length = midi_input_length.load(std::memory_order_relaxed);
  // MIDI lets real-time bytes (clock, active sensing, ...) interleave anywhere, inside a SysEx
  // message too: they are no part of the message being collected. Behind a complete message they
  // are appended as any byte is.
  if (byte >= wire::kFirstRealTime && length > 0 &&
      midi_input_ready.load(std::memory_order_relaxed) == 0) {
    return;
  }
  if (byte == wire::kSysexStart) {
    length = 0;
    midi_input_message_length.store(0, std::memory_order_relaxed);
    midi_input_ready.store(0, std::memory_order_relaxed);
  } else if (length == 0) {
    return;  // not inside a message
  }
  // A full buffer takes nothing more; an F7 that does not fit leaves the message incomplete, since
  // a message that did not fit is not whole.
  if (length >= kMidiInputBufferSize) return;
  midi_input_buffer[length].store(byte, std::memory_order_relaxed);
  midi_input_length.store(length + 1, std::memory_order_relaxed);
  if (byte == wire::kSysexEnd && midi_input_ready.load(std::memory_order_relaxed) == 0) {
    midi_input_message_length.store(length + 1, std::memory_order_relaxed);
    midi_input_ready.store(1, std::memory_order_release);
  }
}

// Reports each wait to the trace: what arrived, and how the wait went. A reply that completes
// between this reading and the wait's own second reading counts as received, though written
// here as a time-out; the next lines of the trace show it.
void write_midi_debug(std::uint32_t start_tick) {
  if (!TraceOn()) return;
  WriteCapturedToTrace(SourceName());
  const std::uint32_t waited = GetTickCount() - start_tick;
  if (midi_input_ready.load(std::memory_order_acquire) != 0) {
    TraceLine("wait: reply after %u ms", waited);
  } else if (device_gone) {
    TraceLine("wait: no reply, the device disconnected after %u ms", waited);
  } else {
    TraceLine("wait: no reply, time-out after %u ms", waited);
  }
}

bool WaitMIDIReply(std::uint32_t timeout) {
  return wait_for_message(timeout);
}

std::uint8_t WaitMIDIReplyHWVersion(std::uint32_t timeout) {
  if (!wait_for_message(timeout)) return 0;
  const std::uint32_t message_length = midi_input_message_length.load(std::memory_order_relaxed);
  consume_message();
  // F0 F7 or F0 xx 01 F7 carry no version: their bytes at 2 and 3 are not theirs.
  if (message_length < kIdentityReplyMinLength) return 0;
  if (buffer_at(wire::kIdentityReplyMarkerIndex) != wire::kIdentityReplyMarker) return 0;
  return buffer_at(wire::kIdentityReplyVersionIndex);
}

bool WaitMIDIReplyVerify(std::uint32_t timeout, const std::uint8_t* expected, std::uint32_t count) {
  if (!wait_for_message(timeout)) return false;
  const std::uint32_t message_length = midi_input_message_length.load(std::memory_order_relaxed);
  consume_message();
  if (count == 0) return true;  // nothing to compare
  // Only the message just received is judged: a reply too short to carry `count` bytes before its
  // F7 does not verify, whatever an earlier, longer message left behind it in the buffer.
  if (message_length < wire::read_back_min_length(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t high = wire::kReadBackDataIndex + 2 * static_cast<std::size_t>(i);
    const auto value = static_cast<std::uint8_t>(static_cast<std::uint8_t>(buffer_at(high) << 4) |
                                                 buffer_at(high + 1));
    if (value != expected[i]) return false;
  }
  return true;
}

void ResetMidiState() {
  for (auto& byte : midi_input_buffer) byte.store(0, std::memory_order_relaxed);
  midi_input_length.store(0, std::memory_order_relaxed);
  midi_input_message_length.store(0, std::memory_order_relaxed);
  midi_input_ready.store(0, std::memory_order_release);
  sysexSendRequest.destination = 0;
  sysexSendRequest.data = nullptr;
  sysexSendRequest.bytesToSend = 0;
  sysexSendRequest.complete.store(false, std::memory_order_relaxed);
  sysexSendRequest.completionProc = nullptr;
  sysexSendRequest.completionRefCon = nullptr;
  sysexSendRequest.result = host::SendResult::kSent;
  sysexSendRequest.failure[0] = '\0';
  device_gone = false;
  send_failure[0] = '\0';
  endpoints_added.store(false, std::memory_order_relaxed);
  ResetPortState();
  ResetTraceCapture();
}
