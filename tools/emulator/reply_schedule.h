// The device's replies waiting for their due time, for a backend whose one thread both receives
// and sends (ALSA sequencer, raw MIDI): it schedules what the device answers as each message
// arrives, polls no longer than until the next reply is due, and then sends what is due, in order.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tools/emulator/klt50_device.h"

namespace klt50 {

class ReplySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // The replies to a message that arrived at `arrival`, each due its delay after it. Pieces due
  // at the same time go out in the order given.
  void add(Clock::time_point arrival, std::vector<Reply> replies) {
    for (Reply& reply : replies) {
      pending_.emplace(arrival + std::chrono::milliseconds(reply.delay_ms), std::move(reply.bytes));
    }
  }

  // How long a poll may sleep at `now`: until the next reply is due, and at most `idle_ms`.
  int poll_timeout_ms(Clock::time_point now, int idle_ms) const {
    if (pending_.empty()) return idle_ms;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending_.begin()->first - now);
    return static_cast<int>(std::clamp<long long>(wait.count(), 0, idle_ms));
  }

  // Hands every reply due at `now` to send(const std::vector<std::uint8_t>&), oldest first.
  template <typename Send>
  void send_due(Clock::time_point now, Send&& send) {
    while (!pending_.empty() && pending_.begin()->first <= now) {
      send(pending_.begin()->second);
      pending_.erase(pending_.begin());
    }
  }

  void clear() { pending_.clear(); }
  bool empty() const { return pending_.empty(); }

 private:
  std::multimap<Clock::time_point, std::vector<std::uint8_t>> pending_;
};

}  // namespace klt50
