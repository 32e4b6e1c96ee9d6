// Sleep runs the event loop for its time; GetTickCount wraps at 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/maclib.h"
#include "tests/platform/ui_fixture.h"

namespace {

using TimingTest = ScriptedUiTest;

// Sleep(0) still runs the event loop once, with a time of 0, so pending events are handled while
// the virtual clock stays at 0.
TEST_F(TimingTest, SleepZeroHandlesWhatIsPendingWithoutWaiting) {
  Sleep(0);
  EXPECT_EQ(clock_.now_ms(), 0u);
  EXPECT_EQ(ui_.log, std::vector<std::string>{"loop 0"});
}

// One event-loop call covers the whole sleep, and the virtual clock moves by exactly the time
// asked for.
TEST_F(TimingTest, SleepRunsTheEventLoopForExactlyItsTime) {
  Sleep(50);
  EXPECT_EQ(clock_.now_ms(), 50u);
  EXPECT_EQ(ui_.log, std::vector<std::string>{"loop 50"});
}

// Negative times become 0. INT32_MIN shows this happens without negating the value.
TEST_F(TimingTest, NegativeSleepIsZero) {
  Sleep(-5);
  Sleep(INT32_MIN);
  EXPECT_EQ(clock_.now_ms(), 0u);
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"loop 0", "loop 0"}));
}

TEST(TickCount, DifferenceAcrossTheWrap) {
  // The clock starts 5 ms below 2^32. Ten ms later it is 2^32 + 5, whose low 32 bits are 5. The
  // unsigned difference 5 - 0xFFFFFFFB wraps to 10.
  host::VirtualClock clock((std::uint64_t{1} << 32) - 5);
  host::ScriptedUi ui;
  host::Installed installed(&clock, &ui, nullptr);
  const std::uint32_t before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFBu);
  Sleep(10);
  const std::uint32_t after = GetTickCount();
  EXPECT_EQ(after, 5u);
  EXPECT_EQ(static_cast<std::uint32_t>(after - before), 10u);
}

TEST(TickCount, LowThirtyTwoBitsOfTheClock) {
  // 3 * 2^32 + 1234 keeps only its low 32 bits, 1234.
  host::VirtualClock clock((std::uint64_t{3} << 32) + 1234);
  host::ScriptedUi ui;
  host::Installed installed(&clock, &ui, nullptr);
  EXPECT_EQ(GetTickCount(), 1234u);
}

}  // namespace
