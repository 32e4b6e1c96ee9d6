// The one virtual KLT50 of the emulator program, shared by its JACK and ALSA sides: each side
// hands it complete messages from its own thread and gets the replies back.
//
// It also times the update for benchmarks: the steady-clock time at which the first
// INIT_BOOTLOADER and the first CHECKSUM command were handed to the device (frames with a good
// layout and CRC only), and the longest pause between two messages in that span (a client that
// waited out a reply time-out shows it), reported as the summary's last lines. A device plugged in
// again starts a new span.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "tools/emulator/klt50_device.h"

namespace klt50 {

class DeviceHost {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Where the host reads the time; tests give their own.
  using Now = std::function<TimePoint()>;

  explicit DeviceHost(
      DeviceOptions options, Now now = [] { return std::chrono::steady_clock::now(); })
      : device_(std::move(options)), now_(std::move(now)) {}

  std::vector<Reply> handle(const std::uint8_t* data, std::size_t length) {
    const TimePoint arrival = now_();
    const std::lock_guard lock(mutex_);
    const std::size_t commands_before = device_.command_log().size();
    std::vector<Reply> replies = device_.on_message(data, length);
    if (device_.command_log().size() > commands_before) {
      note_command(device_.command_log().back(), arrival);
    }
    note_pause(arrival);
    if (device_.vanished()) vanished_.store(true, std::memory_order_release);
    return replies;
  }

  // Once true, the sides take their endpoints away (a raw MIDI device, which cannot, falls silent).
  bool vanished() const { return vanished_.load(std::memory_order_acquire); }

  // The device was unplugged and is plugged in again: it starts afresh with its flash as it was
  // (Klt50Device::power_cycle), and the span with it.
  void power_cycle() {
    const std::lock_guard lock(mutex_);
    device_.power_cycle();
    vanished_.store(false, std::memory_order_release);
    init_at_.reset();
    checksum_at_.reset();
    last_at_.reset();
    longest_pause_ = {};
  }
  std::size_t packet_size() const { return packet_size_; }

  // Messages or replies a side had to drop because a queue was full.
  void note_dropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }

  // The device's lines, then
  //   dropped messages: 0
  //   span init-checksum: 3312.4 ms             (or "none": no INIT, or no CHECKSUM after it)
  //   longest pause init-checksum: 16.0 ms      (or "none", as above)
  std::string summary() const {
    const std::lock_guard lock(mutex_);
    const bool spanned = init_at_ && checksum_at_;
    return device_.summary() +
           "dropped messages: " + std::to_string(dropped_.load(std::memory_order_relaxed)) +
           "\nspan init-checksum: " + (spanned ? ms_text(*checksum_at_ - *init_at_) : "none") +
           "\nlongest pause init-checksum: " + (spanned ? ms_text(longest_pause_) : "none") + "\n";
  }
  std::array<std::uint8_t, kFlashSize> flash() const {
    const std::lock_guard lock(mutex_);
    return device_.flash();
  }

 private:
  void note_command(std::uint8_t code, TimePoint arrival) {
    if (code == CMD_INIT_BOOTLOADER && !init_at_) init_at_ = arrival;
    if (code == CMD_CHECKSUM && init_at_ && !checksum_at_) checksum_at_ = arrival;
  }

  // Every message from the one after the first INIT up to the first CHECKSUM ends a pause.
  void note_pause(TimePoint arrival) {
    const bool inside = init_at_ && last_at_ && *last_at_ >= *init_at_ &&
                        (!checksum_at_ || arrival <= *checksum_at_);
    if (inside) longest_pause_ = std::max(longest_pause_, arrival - *last_at_);
    last_at_ = arrival;
  }

  static std::string ms_text(std::chrono::steady_clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms",
                  std::chrono::duration<double, std::milli>(duration).count());
    return text;
  }

  mutable std::mutex mutex_;
  Klt50Device device_;
  const Now now_;
  const std::size_t packet_size_ = device_.options().packet_size;
  std::atomic<bool> vanished_{false};
  std::atomic<int> dropped_{0};
  std::optional<TimePoint> init_at_;
  std::optional<TimePoint> checksum_at_;
  std::optional<TimePoint> last_at_;  // of the last message
  std::chrono::steady_clock::duration longest_pause_{};
};

}  // namespace klt50
