// The reply waits and the send on the real terminal interface and the real clock: a reply or a
// finished send from another thread ends the wait at once, and a wait that gets nothing sleeps
// through, instead of waking once a millisecond. Counted in wake-ups, never in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "app/main.h"
#include "host/clock.h"
#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/midi/forwarding_service.h"
#include "host/midi/virtual/virtual_midi.h"
#include "host/ui/terminal_ui.h"
#include "midi/macmidi.h"

namespace {

// The steady clock, counting the sleeps that wait for a wake and how each ended.
class CountingClock final : public host::Clock {
 public:
  std::uint64_t now_ms() override { return clock_.now_ms(); }
  void sleep_ms(std::uint32_t ms) override { clock_.sleep_ms(ms); }
  void relax() override { clock_.relax(); }
  void wake() override { clock_.wake(); }
  bool sleep_until_woken(std::uint32_t ms) override {
    begun_.fetch_add(1, std::memory_order_release);
    const bool woken = clock_.sleep_until_woken(ms);
    sleeps_.fetch_add(1);
    if (woken) woken_.fetch_add(1);
    return woken;
  }

  // Blocks until a sleep has begun: one under way, or one that came and went while this thread
  // was not running (on a loaded machine a short wait may end before the thread looks).
  void until_sleeping() const {
    while (begun_.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  }
  int sleeps() const { return sleeps_.load(); }
  int woken() const { return woken_.load(); }

 private:
  host::SteadyClock clock_;
  std::atomic<int> begun_{0};
  std::atomic<int> sleeps_{0};
  std::atomic<int> woken_{0};
};

// Completes each send from its own thread once the main thread sleeps on it, as JACK's process
// thread does a period later.
class LateCompletion final : public host::ForwardingMidiService {
 public:
  LateCompletion(host::MidiService& inner, CountingClock& clock)
      : ForwardingMidiService(inner), clock_(clock) {}
  ~LateCompletion() override {
    for (auto& thread : threads_) thread.join();
  }
  bool send_sysex(host::MidiHandle, host::MIDISysexSendRequest* request) override {
    threads_.emplace_back([this, request] {
      clock_.until_sleeping();
      const host::MIDICompletionProc proc = request->completionProc;
      request->complete.store(true, std::memory_order_release);
      if (proc != nullptr) proc(request);
    });
    return true;
  }

 private:
  CountingClock& clock_;
  std::vector<std::thread> threads_;
};

class WakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }

  CountingClock clock_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in_{std::tmpfile(), &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_{std::tmpfile(), &std::fclose};
  std::unique_ptr<host::UserInterface> ui_ = host::make_terminal_ui(in_.get(), out_.get());
};

constexpr std::uint32_t kLongTimeoutMs = 60000;

void feed_from_midi_thread(const std::vector<std::uint8_t>& bytes) {
  const host::MIDIPacket packet{0, static_cast<std::uint16_t>(bytes.size()), bytes.data()};
  const host::MIDIPacketList list{1, &packet};
  MidiInputProc(&list, nullptr, nullptr);
}

TEST_F(WakeTest, AReplyFromAnotherThreadEndsTheWait) {
  const host::Installed installed(&clock_, ui_.get(), nullptr);
  std::thread device([this] {
    clock_.until_sleeping();
    feed_from_midi_thread({0xF0, 0x00, 0x01, 0x02, 0xF7});
  });
  EXPECT_TRUE(WaitMIDIReply(kLongTimeoutMs));
  device.join();
  // One sleep, ended by the reply (a second only should the reply land between two readings).
  EXPECT_LE(clock_.sleeps(), 2);
  EXPECT_EQ(clock_.woken(), 1);
}

TEST_F(WakeTest, BytesThatCompleteNoMessageDoNotEndTheWait) {
  const host::Installed installed(&clock_, ui_.get(), nullptr);
  std::thread device([this] {
    clock_.until_sleeping();
    feed_from_midi_thread({0xF0, 0x00, 0x01});  // no F7 yet
  });
  EXPECT_FALSE(WaitMIDIReply(100));
  device.join();
}

TEST_F(WakeTest, AWaitWithoutReplySleepsThroughInsteadOfEveryMillisecond) {
  const host::Installed installed(&clock_, ui_.get(), nullptr);
  EXPECT_FALSE(WaitMIDIReply(100));
  EXPECT_EQ(WaitMIDIReplyHWVersion(100), 0);
  // Polling once a millisecond would have slept about 200 times.
  EXPECT_LE(clock_.sleeps(), 6);
  EXPECT_EQ(clock_.woken(), 0);
}

TEST_F(WakeTest, TheSendBlocksUntilTheServiceCompletesIt) {
  host::VirtualClock service_clock;
  host::VirtualMidiService service(service_clock);
  LateCompletion late(service, clock_);
  const host::Installed installed(&clock_, ui_.get(), &late);
  const std::uint8_t message[] = {0xF0, 0x00, 0x07, 0xF7};
  send_midi_message(message, sizeof message);
  EXPECT_TRUE(sysexSendRequest.complete.load());
  EXPECT_LE(clock_.sleeps(), 2);
  EXPECT_EQ(clock_.woken(), 1);
}

}  // namespace
