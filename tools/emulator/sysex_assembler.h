// Collects SysEx messages from a byte stream that may split them anywhere (JACK events, ALSA
// events, virtual sends). Fixed storage, no allocation: safe in a real-time callback.
//
// - Real-time bytes (F8 to FF) are skipped wherever they come; MIDI allows them inside a SysEx.
// - Bytes outside a message are dropped, a lone F7 included.
// - An F0 inside a message hands on the part collected so far, without an F7, and starts again:
//   the device counts such a fragment as a bad frame.
// - Any other byte inside a message is stored, status bytes included (they make the frame bad).
// - A message longer than the capacity is cut to it; the cut message has no F7 at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/wire.h"
#include "tools/emulator/klt50_device.h"

namespace klt50 {

class SysexAssembler {
 public:
  static constexpr std::uint8_t kFirstRealtime = 0xF8;

  // Calls sink(const std::uint8_t* data, std::size_t length) for every message ended by an F7 or
  // cut off by an F0.
  template <typename Sink>
  void feed(const std::uint8_t* data, std::size_t length, Sink&& sink) {
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t byte = data[i];
      if (byte >= kFirstRealtime) continue;
      if (byte == wire::kSysexStart) {
        if (collecting_) sink(buffer_.data(), length_);
        collecting_ = true;
        length_ = 0;
      } else if (!collecting_) {
        continue;
      }
      if (length_ < buffer_.size()) buffer_[length_++] = byte;
      if (byte == wire::kSysexEnd) {
        collecting_ = false;
        sink(buffer_.data(), length_);
      }
    }
  }

  bool collecting() const { return collecting_; }

 private:
  std::array<std::uint8_t, kMaxMessage> buffer_{};
  std::size_t length_ = 0;
  bool collecting_ = false;
};

}  // namespace klt50
