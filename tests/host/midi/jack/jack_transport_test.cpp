// The MIDI transport on the JACK service and a private server: a block frame and its read-back
// reply, device discovery among decoys with the klt50-emulator program, and a server that dies.
//
// JACK can drop a message under load now and then (about 1 in 1000 at 64-frame periods), so a
// discovery that finds nothing is run once more before the test judges it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/main.h"
#include "host/host.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/shell.h"
#include "protocol/wire.h"
#include "tests/host/midi/jack/backend_fixture.h"
#include "tests/support/background_program.h"
#include "update/update.h"

namespace backends {
namespace {

using testsupport::BackgroundProgram;
using testsupport::TestJackClient;

#ifdef KLT50_EMULATOR_PATH
constexpr const char* kEmulatorPath = KLT50_EMULATOR_PATH;
#else
constexpr const char* kEmulatorPath = "";
#endif
constexpr int kDiscoveryRuns = 2;  // one more when JACK dropped a message
constexpr std::uint32_t kReplyTimeoutMs = 2000;
constexpr std::uint8_t kDeviceVersion = 2;
// An identity answer from something that is not a KLT50: 02 at index 2.
const std::vector<std::uint8_t> kDecoyAnswer = {0xF0, 0x00, 0x02, 0x05, 0xF7};

bool emulator_built() {
  return kEmulatorPath[0] != '\0' && access(kEmulatorPath, X_OK) == 0;
}

// The read-back reply of a block, as a device sends it: F0 00 03, two nibbles a byte, F7.
std::vector<std::uint8_t> read_back_reply(const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> reply = {0xF0, 0x00, CMD_READ_BLOCK};
  for (std::uint8_t byte : block) {
    reply.push_back(static_cast<std::uint8_t>(byte >> 4));
    reply.push_back(static_cast<std::uint8_t>(byte & 0x0F));
  }
  reply.push_back(0xF7);
  return reply;
}

class JackTransport : public JackBackendTest {
 protected:
  void SetUp() override {
    JackBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    installed_ = std::make_unique<host::Installed>(&clock_, &ui_, service_.get());
    ResetProgramState();
    copy_text(app_path, sizeof app_path, ::testing::TempDir().c_str());
    ASSERT_TRUE(StartMidiClient());
  }

  void TearDown() override {
    if (installed_) {
      StopMidiInput();
      StopMidiOutput();
      StopMidiClient();
      installed_.reset();
    }
    JackBackendTest::TearDown();
  }

  // Opens the output and the input on the endpoints called `name`.
  void open(const std::string& name) {
    copy_text(midi_device_name, sizeof midi_device_name, name.c_str());
    ASSERT_TRUE(StartMidiOutput());
    ASSERT_TRUE(StartMidiInput());
  }

  // Runs discovery, a second time when the first found nothing; counts the runs.
  std::uint8_t discover() {
    std::uint8_t version = 0;
    for (runs_ = 1; runs_ <= kDiscoveryRuns; ++runs_) {
      ui_.alerts.clear();
      version = FindMIDIPorts();
      if (version != 0) break;
    }
    if (runs_ > kDiscoveryRuns) runs_ = kDiscoveryRuns;
    return version;
  }

  static std::vector<std::uint8_t> block_frame(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> frame(wire::kFrameBufferSize);
    const std::uint32_t length = BuildCommandFrame(CMD_WRITE_BLOCK, wire::kImageFirstAddress,
                                                   block.data(), wire::kBlockSize, frame.data());
    frame.resize(length);
    return frame;
  }

  host::SteadyClock clock_;
  host::ScriptedUi ui_;
  std::unique_ptr<host::Installed> installed_;
  int runs_ = 0;
};

TEST_F(JackTransport, ABlockFrameArrivesIntactAndItsReadBackReplyIsCollectedWhole) {
  std::vector<std::uint8_t> block(wire::kBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(255 - i);
  const auto reply = read_back_reply(block);
  ASSERT_EQ(reply.size(), 516u);
  auto device = add_client("Device", {{"in"}, {"out"}, reply});
  open("Device");

  const auto frame = block_frame(block);
  ASSERT_EQ(frame.size(), 528u);
  const int xruns = xrun_count();
  send_midi_message(frame.data(), static_cast<std::int32_t>(frame.size()));
  const bool verified = WaitMIDIReplyVerify(kReplyTimeoutMs, block.data(), wire::kBlockSize);
  const std::uint32_t collected = midi_input_message_length.load();
  const bool arrived = eventually([&] { return device->message_count() >= 1; });
  // A late client can have the reply's buffer read twice: the copy starts a new message.
  SKIP_IF_XRUNS_SPOILED(
      verified && arrived && device->message_count() == 1 && collected == reply.size(), xruns);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(verified);
  EXPECT_EQ(collected, reply.size());
  EXPECT_EQ(device->message_count(), 1u);
  EXPECT_EQ(device->messages()[0], frame);
}

TEST_F(JackTransport, DiscoveryFindsTheEmulatorAmongDecoysWithOneQueryOnTheDevice) {
  if (!emulator_built()) GTEST_SKIP() << "klt50-emulator is not built";
  // Registered first, so that discovery meets them before the device.
  auto silent = add_client("Silent");
  auto synth = add_client("Synth", {{"in"}, {}, {}});  // a destination without a source
  auto decoy = add_client("Decoy", {{"in"}, {"out"}, kDecoyAnswer});
  BackgroundProgram emulator(kEmulatorPath, {"--jack", "--server", server_->name(), "--hw-version",
                                             std::to_string(kDeviceVersion)});
  ASSERT_TRUE(emulator.wait_for_line("ready")) << emulator.output();

  const int xruns = xrun_count();
  const std::uint8_t version = discover();
  SKIP_IF_XRUNS_SPOILED(version == kDeviceVersion, xruns);
  EXPECT_EQ(version, kDeviceVersion);
  EXPECT_STREQ(midi_device_name, "KLT50");
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_GE(silent->message_count(), 1u);
  EXPECT_GE(decoy->replies(), 1);
  EXPECT_EQ(synth->message_count(), 0u);

  emulator.signal(SIGTERM);
  const std::string summary = emulator.finish();
  EXPECT_TRUE(emulator.exited_normally()) << summary;
  EXPECT_NE(summary.find("commands: identity " + std::to_string(runs_) + ","), std::string::npos)
      << "discovery runs: " << runs_ << "\n"
      << summary;
}

TEST_F(JackTransport, WithOnlyDecoysDiscoveryShowsTheNoteAlertAloneAndFindsNothing) {
  auto silent = add_client("Silent");
  auto synth = add_client("Synth", {{"in"}, {}, {}});
  auto decoy = add_client("Decoy", {{"in"}, {"out"}, kDecoyAnswer});

  EXPECT_EQ(discover(), 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);  // no error alert about the destination without a source
  EXPECT_EQ(ui_.alerts[0].kind, host::AlertKind::kNote);
  EXPECT_NE(ui_.alerts[0].explanation.find("No KLT50 active on your system."), std::string::npos);
  EXPECT_EQ(synth->message_count(), 0u);
  EXPECT_GE(decoy->replies(), 1);
}

// FINISH, the update's last message, gets no reply, and the program lets go of its ports and its
// client as soon as it has gone out, in its own order of things. It must still reach the device.
// The long period leaves the teardown well inside the cycle in which the message went out, in
// which the device runs only after our output client's callback has returned. (Without the
// service's wait for delivery, closing the client right after that callback lost the message now
// and then: in two of eleven runs of this test.)
class JackTransportLongPeriod : public JackTransport {
 protected:
  int period_frames() const override { return kLongPeriodFrames; }
};

TEST_F(JackTransportLongPeriod, TheLastMessageReachesTheDeviceThoughThePortsGoRightAfterIt) {
  constexpr int kRounds = 3;
  static_assert(kRounds <= static_cast<int>(TestJackClient::kMaxMessages));
  struct Ending {
    const char* what;
    void (*let_go)();
  };
  const Ending endings[] = {
      {"the input, the output, then the client (the end of a run)",
       [] {
         StopMidiInput();
         StopMidiOutput();
         StopMidiClient();
       }},
      {"the client alone, with its ports", [] { StopMidiClient(); }},
  };
  std::vector<std::uint8_t> finish(wire::kFrameBufferSize);
  finish.resize(BuildCommandFrame(CMD_FINISH, 0, nullptr, 0, finish.data()));

  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    auto device = add_client("Device", {{"in"}, {"out"}, {}});
    int clean_rounds = 0;
    for (int round = 1; round <= kRounds; ++round) {
      if (round > 1) {
        ASSERT_TRUE(StartMidiClient());
      }
      open("Device");
      const std::size_t before = device->message_count();
      const int xruns = xrun_count();
      send_midi_message(finish.data(), static_cast<std::int32_t>(finish.size()));
      ending.let_go();
      const Arrival arrival =
          await_arrival([&] { return device->message_count() > before; }, xruns);
      if (arrival == Arrival::kSpoiled) continue;
      ASSERT_EQ(arrival, Arrival::kArrived)
          << "round " << round << ": the message did not reach the device";
      EXPECT_EQ(device->messages().back(), finish);
      ++clean_rounds;
    }
    ASSERT_TRUE(StartMidiClient());
    if (clean_rounds == 0) GTEST_SKIP() << "every round saw XRuns:\n" << server_->log();
  }
}

// The server dies in the middle of an exchange: the send returns, the reply wait ends with its
// time-out, and the program goes on.
TEST_F(JackTransport, AServerThatDiesEndsTheSendAndTheReplyWait) {
  std::vector<std::uint8_t> block(wire::kBlockSize, 0x5A);
  auto device = add_client("Device", {{"in"}, {"out"}, read_back_reply(block)});
  open("Device");
  const auto frame = block_frame(block);
  send_midi_message(frame.data(), static_cast<std::int32_t>(frame.size()));
  ASSERT_TRUE(WaitMIDIReply(kReplyTimeoutMs));

  server_->kill_now(SIGKILL);
  const auto start = std::chrono::steady_clock::now();
  send_midi_message(frame.data(), static_cast<std::int32_t>(frame.size()));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitMIDIReply(kReplyTimeoutMs));
  const auto waited = std::chrono::steady_clock::now();
  const auto ms = [](auto duration) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  };
  std::printf("server killed: send returned after %lld ms, reply wait after %lld ms more\n",
              ms(sent - start), ms(waited - sent));
  EXPECT_LE(ms(waited - sent), kReplyTimeoutMs + 500);
  device.reset();
}

}  // namespace
}  // namespace backends
