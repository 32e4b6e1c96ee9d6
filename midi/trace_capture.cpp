// What the MIDI service's thread received, kept for the trace.
#include "midi/trace_capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/spsc_ring.h"
#include "platform/trace.h"
#include "protocol/wire.h"

namespace {

// A packet longer than a slot takes several slots.
constexpr std::size_t kSlotBytes = 1024;
constexpr std::size_t kSlots = 256;

struct Slot {
  std::uint64_t ms;
  std::uint16_t length;
  std::uint8_t bytes[kSlotBytes];
};

host::SpscRing<Slot, kSlots> ring;
std::atomic<bool> capturing{false};
// Slots the MIDI thread found no room for since the last time the main thread looked.
std::atomic<std::uint32_t> dropped{0};

// Main thread: the message being put together across slots, and its last byte's time.
std::vector<std::uint8_t> message;
std::vector<std::uint8_t> stray;
std::uint64_t stray_ms = 0;

void write_stray(const char* endpoint) {
  if (stray.empty()) return;
  TraceMessage(stray_ms, "in", endpoint, stray.data(), stray.size());
  stray.clear();
}

void take(std::uint8_t byte, std::uint64_t ms, const char* endpoint) {
  if (byte >= wire::kFirstRealTime) {
    TraceMessage(ms, "in", endpoint, &byte, 1);
    return;
  }
  if (byte == wire::kSysexStart) {
    write_stray(endpoint);
    if (!message.empty()) {  // a message cut short by a new F0
      TraceMessage(ms, "in", endpoint, message.data(), message.size());
    }
    message.assign(1, byte);
    return;
  }
  if (message.empty()) {
    if (stray.empty()) stray_ms = ms;
    stray.push_back(byte);
    return;
  }
  message.push_back(byte);
  if (byte == wire::kSysexEnd) {
    TraceMessage(ms, "in", endpoint, message.data(), message.size());
    message.clear();
  }
}

}  // namespace

void SyncTraceCapture() {
  capturing.store(TraceOn(), std::memory_order_relaxed);
}

void CaptureReceived(const std::uint8_t* data, std::size_t length) {
  if (!capturing.load(std::memory_order_relaxed)) return;
  const std::uint64_t ms = host::clock().now_ms();
  for (std::size_t done = 0; done < length;) {
    Slot* slot = ring.claim();
    if (slot == nullptr) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const std::size_t count = std::min(length - done, kSlotBytes);
    slot->ms = ms;
    slot->length = static_cast<std::uint16_t>(count);
    std::memcpy(slot->bytes, data + done, count);
    ring.publish();
    done += count;
  }
}

void WriteCapturedToTrace(const char* endpoint) {
  while (const Slot* slot = ring.front()) {
    for (std::size_t i = 0; i < slot->length; ++i) take(slot->bytes[i], slot->ms, endpoint);
    ring.release();
  }
  write_stray(endpoint);
  if (const std::uint32_t lost = dropped.exchange(0, std::memory_order_relaxed)) {
    TraceLine("in  %s  %u packets not kept (the trace fell behind)", endpoint, lost);
  }
}

void ResetTraceCapture() {
  capturing.store(false, std::memory_order_relaxed);
  while (ring.front() != nullptr) ring.release();
  dropped.store(0, std::memory_order_relaxed);
  message.clear();
  stray.clear();
}
