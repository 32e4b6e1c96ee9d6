// WinMM's procedures reach an open device through a slot named by index and generation: a
// notification for a device closed since reaches nothing, and a release waits (bounded) for the
// procedures still running.
#include "host/midi/winmm/callback_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "host/clock/virtual_clock.h"

namespace {

using host::winmm::CallbackInstance;
using host::winmm::CallbackSlots;

TEST(WinmmCallbackSlots, AnInstanceReachesItsTargetUntilItsSlotIsReleased) {
  host::VirtualClock clock;
  auto slots = std::make_unique<CallbackSlots>();
  int first = 1;
  int second = 2;
  EXPECT_EQ(slots->target(0), nullptr);
  const CallbackInstance instance = slots->claim(&first);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(slots->target(instance), &first);
  EXPECT_TRUE(slots->release(instance, clock));
  EXPECT_EQ(slots->target(instance), nullptr);

  // The slot is held again, under a new generation: the old instance still reaches nothing.
  const CallbackInstance again = slots->claim(&second);
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, instance);
  EXPECT_EQ(slots->target(again), &second);
  EXPECT_EQ(slots->target(instance), nullptr);
  EXPECT_EQ(slots->target(0), nullptr);
  EXPECT_EQ(clock.slept_ms(), 0u);
}

TEST(WinmmCallbackSlots, HoldAsManyDevicesAsThereAreSlotsThenRefuse) {
  host::VirtualClock clock;
  auto slots = std::make_unique<CallbackSlots>();
  std::vector<int> targets(CallbackSlots::kSlots + 1);
  std::vector<CallbackInstance> held;
  for (std::size_t i = 0; i < CallbackSlots::kSlots; ++i) held.push_back(slots->claim(&targets[i]));
  EXPECT_EQ(std::set<CallbackInstance>(held.begin(), held.end()).size(), held.size());
  EXPECT_EQ(std::count(held.begin(), held.end(), CallbackInstance{0}), 0);
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(slots->target(held[i]), &targets[i]);
  EXPECT_EQ(slots->claim(&targets.back()), 0u);  // every slot held

  ASSERT_TRUE(slots->release(held[5], clock));
  const CallbackInstance freed = slots->claim(&targets.back());
  ASSERT_NE(freed, 0u);
  EXPECT_EQ(slots->target(freed), &targets.back());
  EXPECT_EQ(slots->target(held[5]), nullptr);
  EXPECT_EQ(slots->target(held[6]), &targets[6]);
}

// A procedure that does not return: the slot is withdrawn at once all the same, and the release
// gives up at the gate's bound (on the virtual clock), saying that the target may still be in use.
TEST(WinmmCallbackSlots, AReleaseWaitsForARunningProcedureNoLongerThanTheGatesBound) {
  host::VirtualClock clock;
  auto slots = std::make_unique<CallbackSlots>();
  int target = 0;
  const CallbackInstance instance = slots->claim(&target);
  {
    const host::CallbackGate::Pass procedure(slots->gate());
    EXPECT_FALSE(slots->release(instance, clock));
    EXPECT_EQ(slots->target(instance), nullptr);
    EXPECT_EQ(clock.slept_ms(), host::kCallbackGateBoundMs);
  }
  EXPECT_TRUE(slots->release(slots->claim(&target), clock));
  EXPECT_EQ(clock.slept_ms(), host::kCallbackGateBoundMs);
}

}  // namespace
