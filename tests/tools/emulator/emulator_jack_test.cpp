// klt50-emulator on a private JACK server (dummy backend, no real-time): found under its ports,
// answers a JACK client of the test's own, splits its replies into packets with noise only after
// the F7, ignores a bad frame, takes its ports away when it vanishes, and prints its summary when
// it is stopped or loses its server. Runs in real time, so it lives apart from the unit tests;
// skipped when jackd is not installed.
//
// JACK guarantees nothing about data handed over while a client misses its deadline (an XRun,
// common on a loaded machine and under ThreadSanitizer): a message can be lost, or a port buffer
// read twice, so that a message arrives again a cycle later. An exchange therefore lets what is on
// its way arrive first, looks only at what arrives after its message went out, and waits (bounded)
// for a reply of the kind it expects. A check of data that crossed the server and still went wrong
// skips the test, with the server's log, when the server logged an XRun meanwhile; otherwise it
// fails.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_program.h"
#include "tests/support/jack_setup_lock.h"
#include "tests/support/private_jack_server.h"
#include "tests/support/test_jack_client.h"
#include "tests/tools/emulator/device_fixture.h"

namespace klt50_test {
namespace {

using ::testing::HasSubstr;
using testsupport::BackgroundProgram;
using testsupport::TestJackClient;
using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine and a sanitizer; the exchanges take milliseconds.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kReplyLimit = std::chrono::seconds(5);
constexpr auto kExitLimit = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(1);
// JACK puts a connection into force at the start of a cycle, later than that when a client is
// late: once the server runs the graph with it, and our client has begun this many cycles more
// (the first may have begun before), it holds.
constexpr std::uint64_t kCyclesUntilConnected = 2;
constexpr auto kConnectLimit = std::chrono::seconds(5);
// A copy that a late client reads again comes a cycle or two after the original; an input that
// has been quiet this long has nothing more on its way.
constexpr std::uint64_t kQuietCycles = 3;
constexpr auto kCyclesLimit = std::chrono::seconds(2);
// The server logs an XRun at the end of the cycle in which a client was late, and the data that
// went wrong may have been read in that very cycle: its log is read this much later.
constexpr auto kXrunLogDelay = std::chrono::milliseconds(200);
// The packet size the emulator is given in the packet test.
constexpr std::size_t kPacketSize = 100;
constexpr std::uint8_t kTimingClock = 0xF8;
constexpr std::uint8_t kActiveSensing = 0xFE;
constexpr const char* kEmulatorIn = "KLT50:in";
constexpr const char* kEmulatorOut = "KLT50:out";

Bytes identity_reply(std::uint8_t version) {
  return {0xF0, 0x00, 0x01, version, 0xF7};
}

// Bytes in hex, for messages.
std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
    text += ' ';
  }
  return text;
}

std::string hex(const std::vector<Bytes>& messages) {
  std::string text;
  for (const Bytes& message : messages) {
    text += '[';
    text += hex(message);
    text += "] ";
  }
  return text;
}

// Whether `message` is a reply of the same kind as `expected`: the same code, the same length.
bool same_kind(const Bytes& message, const Bytes& expected) {
  constexpr std::size_t kCodeIndex = 2;
  return message.size() == expected.size() && message.size() > kCodeIndex &&
         std::equal(message.begin(), message.begin() + kCodeIndex + 1, expected.begin());
}

template <typename Condition>
bool eventually(Condition done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Skips the test when `ok`, a check of data that crossed the server, failed while the server
// logged XRuns (more than `xruns_before`); otherwise lets the check that follows judge. `what`
// (streamed) tells what arrived.
#define SKIP_IF_XRUNS_SPOILED(ok, xruns_before, what)                                       \
  do {                                                                                      \
    if (!(ok) && xruns_since(xruns_before)) {                                               \
      GTEST_SKIP() << "the server missed deadlines (XRuns) while data went wrong; " << what \
                   << "\nserver log:\n"                                                     \
                   << server_->log();                                                       \
    }                                                                                       \
  } while (false)

// Sends `message` to the emulator and expects `expected` back.
#define EXPECT_REPLY(message, expected)                                   \
  do {                                                                    \
    const Bytes expected_reply = (expected);                              \
    const int xruns_before_exchange = xrun_count();                       \
    const Bytes reply = exchange((message), expected_reply);              \
    SKIP_IF_XRUNS_SPOILED(reply == expected_reply, xruns_before_exchange, \
                          "reply: " << hex(reply));                       \
    EXPECT_EQ(reply, expected_reply);                                     \
  } while (false)

class EmulatorOnJack : public testsupport::JackServerTest {
 protected:
  void SetUp() override {
    JackServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A name of this process's own: see jack_setup_lock.h.
    client_ = std::make_unique<TestJackClient>(
        server_->name(), "klt50-test-" + std::to_string(getpid()), TestJackClient::Options{});
    ASSERT_TRUE(client_->ok()) << "no test client on " << server_->name() << "; server log:\n"
                               << server_->log();
    xruns_at_start_ = xrun_count();
  }

  // Every wait here is bounded: the client leaves, the emulator is stopped (killed when it does
  // not end), and the fixture stops and reaps the server.
  void TearDown() override {
    client_.reset();
    if (emulator_) {
      emulator_->signal(SIGTERM);
      emulator_->finish(kExitLimit);
      emulator_.reset();
    }
    JackServerTest::TearDown();
  }

  // Starts klt50-emulator on our server with `options`, waits until it is ready and connects it
  // both ways to our client.
  void start_emulator(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--jack", "--server", server_->name()};
    args.insert(args.end(), options.begin(), options.end());
    {
      // Until it is ready: emulators of other tests side by side open clients of the same name
      // (see jack_setup_lock.h).
      const testsupport::JackSetupLock lock;
      emulator_ = std::make_unique<BackgroundProgram>(KLT50_EMULATOR_PATH, args);
      ASSERT_TRUE(emulator_->started()) << "cannot start " << KLT50_EMULATOR_PATH;
      ASSERT_TRUE(emulator_->wait_for_line("ready", kStartLimit))
          << emulator_->finish(kExitLimit) << "server log:\n"
          << server_->log();
    }
    const std::string us = client_->name();
    ASSERT_TRUE(client_->connect(us + ":out", kEmulatorIn));
    ASSERT_TRUE(client_->connect(kEmulatorOut, us + ":in"));
    ASSERT_TRUE(eventually(
        [&] {
          return client_->connected(us + ":out", kEmulatorIn) &&
                 client_->connected(us + ":in", kEmulatorOut);
        },
        kConnectLimit))
        << "the server does not put the connections into force";
    ASSERT_TRUE(wait_cycles(kCyclesUntilConnected)) << "the client's process callback stalls";
  }

  // Waits until our client has begun `count` more cycles.
  bool wait_cycles(std::uint64_t count) {
    const std::uint64_t target = client_->cycles() + count;
    return eventually([&] { return client_->cycles() >= target; }, kCyclesLimit);
  }

  // Waits until nothing has arrived for kQuietCycles cycles (bounded).
  void let_arrive() {
    std::size_t seen = client_->raw().size();
    std::uint64_t quiet_since = client_->cycles();
    eventually(
        [&] {
          const std::size_t now = client_->raw().size();
          if (now != seen) {
            seen = now;
            quiet_since = client_->cycles();
          }
          return client_->cycles() >= quiet_since + kQuietCycles;
        },
        kCyclesLimit);
  }

  // Sends `message` once what was on its way has arrived, and returns the first message that
  // arrives after it of the same kind as `expected` (a late copy of an earlier, other reply is
  // passed over); when none comes within the limit, the last message that did, or nothing.
  Bytes exchange(const Bytes& message, const Bytes& expected) {
    let_arrive();
    const std::size_t before = client_->message_count();
    if (!client_->send(message)) return {};
    Bytes reply;
    eventually(
        [&] {
          const auto messages = client_->messages();
          for (std::size_t i = before; i < messages.size(); ++i) {
            reply = messages[i];
            if (same_kind(reply, expected)) return true;
          }
          return false;
        },
        kReplyLimit);
    return reply;
  }

  // Sends `message`, for which no reply is expected.
  bool send_only(const Bytes& message) {
    let_arrive();
    return client_->send(message);
  }

  // Stops the emulator with SIGTERM and returns what it printed; it must end by itself.
  std::string stop_emulator() {
    emulator_->signal(SIGTERM);
    const std::string output = emulator_->finish(kExitLimit);
    EXPECT_TRUE(emulator_->exited_normally()) << "wait status " << emulator_->wait_status();
    return output;
  }

  // XRuns (a client that missed its deadline) the server has logged so far.
  int xrun_count() const {
    const std::string log = server_->log();
    int count = 0;
    for (auto at = log.find("XRun"); at != std::string::npos; at = log.find("XRun", at + 1)) {
      ++count;
    }
    return count;
  }

  // Whether the server has logged XRuns beyond `before`, allowing for the log to catch up.
  bool xruns_since(int before) const {
    std::this_thread::sleep_for(kXrunLogDelay);
    return xrun_count() > before;
  }

  std::unique_ptr<TestJackClient> client_;
  std::unique_ptr<BackgroundProgram> emulator_;
  int xruns_at_start_ = 0;
};

TEST_F(EmulatorOnJack, AnswersIdentityWriteAndReadAndReportsAtSigterm) {
  ASSERT_NO_FATAL_FAILURE(start_emulator({"--hw-version", "3"}));
  const Bytes block = pattern_block(5);
  const Bytes write = frame(CMD_WRITE_BLOCK, 0x2000, block);
  EXPECT_REPLY(identity_query(), identity_reply(3));
  EXPECT_REPLY(write, ack(CMD_WRITE_BLOCK));
  EXPECT_REPLY(frame(CMD_READ_BLOCK, 0x2000), read_back(block));
  let_arrive();
  const auto messages = client_->messages();
  const std::vector<Bytes> expected = {identity_reply(3), ack(CMD_WRITE_BLOCK), read_back(block)};

  const std::string summary = stop_emulator();
  const std::string commands =
      "commands: identity 1, init 0, erase 0, write 1, read 1, checksum 0, finish 0\n";
  SKIP_IF_XRUNS_SPOILED(messages == expected && summary.find(commands) != std::string::npos,
                        xruns_at_start_,
                        "replies: " << hex(messages) << "\n"
                                    << summary);
  EXPECT_EQ(messages, expected);
  EXPECT_THAT(summary, HasSubstr(commands));
  EXPECT_THAT(summary, HasSubstr("bad frames: 0\n"));
  klt50::Klt50Device device;
  device.on_message(write.data(), write.size());
  EXPECT_THAT(summary, HasSubstr("flash sha256: " + device.flash_sha256() + "\n"));
}

// The cycles from the one in which our client writes a message to the one in which it reads the
// reply: the emulator answers from the cycle after the message's on by default, and in the
// message's own cycle with --prompt. Whichever of the two JACK runs first, the other reads what it
// wrote a cycle later: a prompt reply takes one cycle, any other at least two.
struct ReplyTiming {
  const char* mode;
  std::vector<std::string> options;
  std::uint64_t fewest_cycles;
  bool exactly;  // the prompt reply never takes longer; the default one waits for the worker
};

void PrintTo(const ReplyTiming& timing, std::ostream* out) {
  *out << timing.mode;
}

class EmulatorReplyTiming : public EmulatorOnJack,
                            public ::testing::WithParamInterface<ReplyTiming> {};

TEST_P(EmulatorReplyTiming, TakesItsModesCyclesFromMessageToReply) {
  constexpr int kExchanges = 5;
  const ReplyTiming& timing = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_emulator(timing.options));
  for (int i = 0; i < kExchanges; ++i) {
    const int xruns = xrun_count();
    const std::size_t before = client_->message_count();
    const Bytes reply = exchange(identity_query(), identity_reply(1));
    const auto arrivals = client_->arrival_cycles();
    const std::uint64_t cycles =
        arrivals.size() > before ? arrivals[before] - client_->sent_cycle() : std::uint64_t{0};
    const bool ok = reply == identity_reply(1) && arrivals.size() == before + 1 &&
                    cycles >= timing.fewest_cycles &&
                    (!timing.exactly || cycles == timing.fewest_cycles);
    SKIP_IF_XRUNS_SPOILED(ok, xruns, "reply: " << hex(reply) << ", after " << cycles << " cycles");
    ASSERT_EQ(reply, identity_reply(1));
    if (timing.exactly) {
      EXPECT_EQ(cycles, timing.fewest_cycles) << "exchange " << i;
    } else {
      EXPECT_GE(cycles, timing.fewest_cycles) << "exchange " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EmulatorReplyTiming,
                         ::testing::Values(ReplyTiming{"Default", {}, 2, false},
                                           ReplyTiming{"Prompt", {"--prompt"}, 1, true}),
                         [](const auto& mode_info) { return std::string(mode_info.param.mode); });

TEST_F(EmulatorOnJack, SplitsRepliesIntoPacketsAndPutsNoiseOnlyAfterTheF7) {
  ASSERT_NO_FATAL_FAILURE(start_emulator(
      {"--packet-size", std::to_string(kPacketSize), "--realtime-noise", "--baud", "31250"}));
  const Bytes block = pattern_block(6);
  EXPECT_REPLY(frame(CMD_WRITE_BLOCK, 0x3000, block), ack(CMD_WRITE_BLOCK));
  EXPECT_REPLY(frame(CMD_READ_BLOCK, 0x3000), read_back(block));
  Bytes bad = frame(CMD_ERASE, 0);
  bad[4] = 0x10;
  ASSERT_TRUE(send_only(bad));
  EXPECT_REPLY(identity_query(), identity_reply(1));
  let_arrive();

  // Raw, each reply came whole with F8 right behind its F7, then an FE; the bad frame got nothing.
  Bytes expected;
  for (const Bytes& reply : {ack(CMD_WRITE_BLOCK), read_back(block), identity_reply(1)}) {
    expected.insert(expected.end(), reply.begin(), reply.end());
    expected.insert(expected.end(), {kTimingClock, kActiveSensing});
  }
  const Bytes raw = client_->raw();
  const std::vector<int> events = client_->events_per_message();
  const std::string summary = stop_emulator();
  SKIP_IF_XRUNS_SPOILED(raw == expected && summary.find("bad frames: 1\n") != std::string::npos,
                        xruns_at_start_,
                        "raw: " << hex(raw) << "\n"
                                << summary);
  EXPECT_EQ(raw, expected);
  // The read-back and its F8 in packets of kPacketSize bytes at most: 5 full ones and the rest.
  EXPECT_LE(client_->largest_event(), kPacketSize);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1],
            static_cast<int>((read_back(block).size() + 1 + kPacketSize - 1) / kPacketSize));
  EXPECT_THAT(summary, HasSubstr("bad frames: 1\n"));
}

TEST_F(EmulatorOnJack, VanishingClosesTheClient) {
  ASSERT_NO_FATAL_FAILURE(start_emulator({"--vanish-after", "1"}));
  EXPECT_REPLY(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1)), ack(CMD_WRITE_BLOCK));
  const int xruns = xrun_count();
  ASSERT_TRUE(send_only(frame(CMD_WRITE_BLOCK, 0x2100, pattern_block(2))));
  const bool gone = eventually(
      [&] { return !client_->port_exists(kEmulatorIn) && !client_->port_exists(kEmulatorOut); },
      kReplyLimit);
  SKIP_IF_XRUNS_SPOILED(gone, xruns, "the emulator's ports stay");
  EXPECT_FALSE(client_->port_exists(kEmulatorIn));
  EXPECT_FALSE(client_->port_exists(kEmulatorOut));
  let_arrive();
  const auto messages = client_->messages();

  const std::string summary = stop_emulator();
  const std::vector<Bytes> expected = {ack(CMD_WRITE_BLOCK)};  // nothing for the second write
  const bool one_write = summary.find("write 1,") != std::string::npos;
  SKIP_IF_XRUNS_SPOILED(one_write && messages == expected, xruns_at_start_,
                        "replies: " << hex(messages) << "\n"
                                    << summary);
  EXPECT_EQ(messages, expected);
  EXPECT_THAT(summary, HasSubstr("write 1,"));
  EXPECT_THAT(summary, HasSubstr("vanished: yes\n"));
}

TEST_F(EmulatorOnJack, EndsWithItsSummaryWhenTheServerShutsDown) {
  ASSERT_NO_FATAL_FAILURE(start_emulator({}));
  EXPECT_REPLY(identity_query(), identity_reply(1));
  client_.reset();  // no client of ours may be left when the server goes
  server_->stop();
  const std::string summary = emulator_->finish(kExitLimit);
  EXPECT_TRUE(emulator_->exited_normally()) << "wait status " << emulator_->wait_status();
  EXPECT_THAT(summary, HasSubstr("dropped messages: "));
  SKIP_IF_XRUNS_SPOILED(summary.find("commands: identity 1,") != std::string::npos, xruns_at_start_,
                        summary);
  EXPECT_THAT(summary, HasSubstr("commands: identity 1,"));
}

}  // namespace
}  // namespace klt50_test
