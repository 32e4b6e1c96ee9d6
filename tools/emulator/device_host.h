// The one virtual KLT50 of the emulator program, shared by its JACK and ALSA sides: each side
// hands it complete messages from its own thread and gets the replies back.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/emulator/klt50_device.h"

namespace klt50 {

class DeviceHost {
 public:
  explicit DeviceHost(DeviceOptions options) : device_(std::move(options)) {}

  std::vector<Reply> handle(const std::uint8_t* data, std::size_t length) {
    const std::lock_guard lock(mutex_);
    std::vector<Reply> replies = device_.on_message(data, length);
    if (device_.vanished()) vanished_.store(true, std::memory_order_release);
    return replies;
  }

  // Once true, both sides take their endpoints away.
  bool vanished() const { return vanished_.load(std::memory_order_acquire); }
  std::size_t packet_size() const { return packet_size_; }

  // Messages or replies a side had to drop because a queue was full.
  void note_dropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }

  std::string summary() const {
    const std::lock_guard lock(mutex_);
    return device_.summary() +
           "dropped messages: " + std::to_string(dropped_.load(std::memory_order_relaxed)) + "\n";
  }
  std::array<std::uint8_t, kFlashSize> flash() const {
    const std::lock_guard lock(mutex_);
    return device_.flash();
  }

 private:
  mutable std::mutex mutex_;
  Klt50Device device_;
  const std::size_t packet_size_ = device_.options().packet_size;
  std::atomic<bool> vanished_{false};
  std::atomic<int> dropped_{0};
};

}  // namespace klt50
