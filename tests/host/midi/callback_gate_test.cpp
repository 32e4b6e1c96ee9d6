// The gate between a MIDI service's callbacks and the thread that withdraws what they use: the wait
// ends as soon as the last callback has left, and no later than its bound.
#include "host/midi/callback_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/clock/virtual_clock.h"

namespace {

using host::CallbackGate;
using host::kCallbackGateBoundMs;

constexpr std::uint64_t kStart = 5000;  // the virtual clock's time when a wait begins

TEST(CallbackGate, WithNoCallbackRunningTheWaitEndsAtOnce) {
  host::VirtualClock clock(kStart);
  CallbackGate gate;
  EXPECT_TRUE(gate.idle());
  EXPECT_TRUE(gate.wait_until_idle(clock));
  {
    const CallbackGate::Pass first(gate);
    const CallbackGate::Pass second(gate);
    EXPECT_FALSE(gate.idle());
  }
  EXPECT_TRUE(gate.wait_until_idle(clock));  // passes that have ended count no more
  EXPECT_EQ(clock.slept_ms(), 0u);
}

// A callback that leaves while the wait runs ends it in that millisecond, up to the bound itself;
// one that stays longer (or never leaves) ends it at the bound, with the answer that it still
// runs. Time passes on the virtual clock only.
TEST(CallbackGate, WaitsForTheLastCallbackToLeaveAndNoLongerThanItsBound) {
  constexpr std::uint64_t kNever = 0;
  const struct {
    std::uint64_t first_leaves_after_ms;
    std::uint64_t last_leaves_after_ms;
    bool idle;
    std::uint64_t waited_ms;
  } cases[] = {
      {1, 1, true, 1},
      {3, 7, true, 7},  // the wait is for the last one
      {7, 3, true, 7},
      {1, kCallbackGateBoundMs, true, kCallbackGateBoundMs},  // left in the last millisecond
      {1, kCallbackGateBoundMs + 1, false, kCallbackGateBoundMs},
      {kNever, kNever, false, kCallbackGateBoundMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.first_leaves_after_ms << " and " << c.last_leaves_after_ms << " ms");
    host::VirtualClock clock(kStart);
    CallbackGate gate;
    std::optional<CallbackGate::Pass> first(std::in_place, gate);
    std::optional<CallbackGate::Pass> last(std::in_place, gate);
    clock.add_listener([&](std::uint64_t now) {
      if (now == kStart + c.first_leaves_after_ms) first.reset();
      if (now == kStart + c.last_leaves_after_ms) last.reset();
    });
    EXPECT_EQ(gate.wait_until_idle(clock), c.idle);
    EXPECT_EQ(clock.slept_ms(), c.waited_ms);
    EXPECT_EQ(gate.idle(), c.idle);
  }
}

// A callback thread reads the slot under a pass, as a service's callback does; the main thread
// withdraws the slot, waits, and then retires what the slot pointed to with a plain write. No
// callback may read a retired target, and (under ThreadSanitizer) the wait must order the
// callbacks' reads before that write.
TEST(CallbackGate, NoCallbackReadsWhatWasWithdrawnOnceTheWaitHasEnded) {
  struct Target {
    int value = 1;  // 0 once retired; written by the main thread without an atomic
  };
  constexpr int kRounds = 100;
  constexpr int kMaxYieldsForAUse = 100000;
  constexpr int kReadsPerUse = 10;
  host::SteadyClock clock;
  CallbackGate gate;
  std::atomic<Target*> slot{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> uses{0};
  std::atomic<int> retired_reads{0};
  std::thread callbacks([&] {
    while (!stop.load()) {
      const CallbackGate::Pass pass(gate);
      if (const Target* target = slot.load()) {
        // A callback that takes its time over the target, as one descheduled would.
        for (int read = 0; read < kReadsPerUse; ++read) {
          if (target->value == 0) retired_reads.fetch_add(1);
          std::this_thread::yield();
        }
        uses.fetch_add(1);
      }
    }
  });
  std::vector<std::unique_ptr<Target>>
      retired;  // kept, so that a late read is counted, not a crash
  for (int round = 0; round < kRounds; ++round) {
    auto target = std::make_unique<Target>();
    const int used = uses.load();
    slot.store(target.get());
    for (int i = 0; i < kMaxYieldsForAUse && uses.load() == used; ++i) std::this_thread::yield();
    slot.store(nullptr);
    ASSERT_TRUE(gate.wait_until_idle(clock));
    target->value = 0;
    retired.push_back(std::move(target));
  }
  stop.store(true);
  callbacks.join();
  EXPECT_EQ(retired_reads.load(), 0);
  EXPECT_GT(uses.load(), 0);
}

}  // namespace
