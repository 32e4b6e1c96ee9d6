// A service bench's runs: every device in one run (--all), a device connected after the start
// (--wait), and a request to stop (Ctrl-C, SIGTERM, Cancel) before and during the update. On the
// virtual clock, the virtual MIDI service and virtual KLT50s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/program.h"
#include "host/host.h"
#include "host/midi/forwarding_service.h"
#include "midi/macmidi.h"
#include "platform/report.h"
#include "protocol/wire.h"
#include "tests/app/scenario.h"
#include "tools/emulator/virtual_klt50.h"

namespace {

constexpr std::size_t kFullImage = 24832;  // 97 blocks
constexpr std::size_t kHw2Offset = 32768;
constexpr const char* kNotFoundText = "No KLT50 active on your system.";
constexpr const char* kSuccessText = "Firmware update completed successfully.";
constexpr const char* kFailureText = "There was an error during the firmware update.";

// Asks the program to stop as an input is connected for the `nth` time (from 1).
class StopAtConnection final : public host::ForwardingMidiService {
 public:
  StopAtConnection(host::MidiService& inner, int nth) : ForwardingMidiService(inner), nth_(nth) {}
  bool connect_source(host::MidiHandle input_port, host::MidiHandle source) override {
    if (++connections_ == nth_) host::request_interrupt();
    return inner().connect_source(input_port, source);
  }

 private:
  int nth_;
  int connections_ = 0;
};

// Notes the clock's time when the first message with command `code` goes out.
class TimeOfCommand final : public host::ForwardingMidiService {
 public:
  TimeOfCommand(host::MidiService& inner, host::Clock& clock, std::uint8_t code)
      : ForwardingMidiService(inner), clock_(clock), code_(code) {}
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    if (at_ms < 0 && request->bytesToSend > wire::kFrameCodeIndex &&
        request->data[wire::kFrameCodeIndex] == code_) {
      at_ms = static_cast<std::int64_t>(clock_.now_ms());
    }
    return inner().send_sysex(port, request);
  }
  std::int64_t at_ms = -1;

 private:
  host::Clock& clock_;
  std::uint8_t code_;
};

// The virtual clock as the program sees it, watched for a loop that stands still. Virtual time
// moves only when someone sleeps, so a loop that keeps asking to sleep for no time would never
// end: after kStillLimit such asks in a row at one instant, the guard asks the program to stop,
// so that the run ends and the test says why.
class StillGuard final : public host::Clock {
 public:
  explicit StillGuard(host::VirtualClock& clock) : clock_(clock) {}
  std::uint64_t now_ms() override { return clock_.now_ms(); }
  void sleep_ms(std::uint32_t ms) override { clock_.sleep_ms(ms); }
  void relax() override { clock_.relax(); }
  void wake() override { clock_.wake(); }
  bool sleep_until_woken(std::uint32_t ms) override {
    const std::uint64_t now = clock_.now_ms();
    if (ms != 0 || now != still_at_ms_) {
      still_at_ms_ = now;
      still_asks_ = 0;
    } else if (++still_asks_ == kStillLimit) {
      stood_still = true;
      host::request_interrupt();
    }
    return clock_.sleep_until_woken(ms);
  }
  bool stood_still = false;

 private:
  static constexpr int kStillLimit = 100000;
  host::VirtualClock& clock_;
  std::uint64_t still_at_ms_ = 0;
  int still_asks_ = 0;
};

class ServiceBench : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    guard_.emplace(clock_);
    guarded_.emplace(&*guard_, &ui_, midi_.get());
    report_.emplace();
    // Images for every hardware version at 0 and for hardware 2 at 32768, in one file.
    std::vector<std::uint8_t> plain = plain_image(kFullImage, 5);
    plain.resize(kHw2Offset, 0xFF);
    const std::vector<std::uint8_t> hw2 = plain_image(kFullImage, 6);
    plain.insert(plain.end(), hw2.begin(), hw2.end());
    file_ = scramble_at(plain, 0);
    write_settings("KLT50 Programmer.ini", "fw.bin", "KLT50 Programmer");
    write_file("fw.bin", file_);
  }
  void TearDown() override {
    if (listener_ != 0) clock_.remove_listener(listener_);
    listener_ = 0;
    scheduled_.clear();
    report_.reset();
    EXPECT_FALSE(guard_->stood_still) << "the program stood still: a loop kept asking for no time";
    guarded_.reset();
    guard_.reset();
    Scenario::TearDown();
    stoppers_.clear();
    devices_.clear();
  }

  // A virtual KLT50 named "KLT50" at `address`.
  klt50::VirtualKlt50& add(const std::string& address, const klt50::DeviceOptions& options = {}) {
    devices_.push_back(std::make_unique<klt50::VirtualKlt50>(options));
    midi_->add_device({"KLT50", "KLT50", devices_.back().get(), address});
    return *devices_.back();
  }

  // A virtual KLT50 at `address` that asks the program to stop when the message StopAtCommand
  // names (`code` at `block`) reaches it.
  klt50::VirtualKlt50& add_stopping(const std::string& address, std::uint8_t code,
                                    std::uint32_t block = 0,
                                    const klt50::DeviceOptions& options = {}) {
    devices_.push_back(std::make_unique<klt50::VirtualKlt50>(options));
    stoppers_.push_back(std::make_unique<StopAtCommand>(*devices_.back(), code, block));
    midi_->add_device({"KLT50", "KLT50", stoppers_.back().get(), address});
    return *devices_.back();
  }

  // Runs `action` once, when the virtual clock has reached `at_ms`; actions due together run in
  // the order they were given.
  void at(std::uint64_t at_ms, std::function<void()> action) {
    scheduled_.push_back({at_ms, std::move(action), false});
    if (listener_ != 0) return;
    listener_ = clock_.add_listener([this](std::uint64_t now) {
      for (std::size_t i = 0; i < scheduled_.size(); ++i) {
        if (scheduled_[i].done || now < scheduled_[i].at_ms) continue;
        scheduled_[i].done = true;
        scheduled_[i].action();
      }
    });
  }

  // Runs the program with `options`, keeping what it printed on standard output.
  int run(const ProgramOptions& options) {
    ::testing::internal::CaptureStdout();
    const int status = ProgramMain(options);
    printed_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  std::string reported() const { return report_->text(); }

  // The device holds the image for its hardware version, and agrees on the checksum.
  void expect_updated(const klt50::VirtualKlt50& device) const {
    const klt50::Klt50Device d = device.snapshot();
    const std::size_t offset = d.options().hardware_version == 2 ? kHw2Offset : 0;
    const auto expected = expected_blocks(file_, offset, 97);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d.flash().data() + 0x2000));
    EXPECT_TRUE(d.checksum_matches());
    EXPECT_TRUE(d.finished());
  }

  // Whether an alert said `text`.
  bool alerted(const char* text) const {
    return std::any_of(ui_.alerts.begin(), ui_.alerts.end(), [text](const auto& alert) {
      return alert.explanation.find(text) != std::string::npos;
    });
  }

  static int commands(const klt50::VirtualKlt50& device, std::uint8_t code) {
    const klt50::Klt50Device snapshot = device.snapshot();
    const auto& counted = snapshot.counters().commands;
    const auto found = counted.find(code);
    return found == counted.end() ? 0 : found->second;
  }

  std::vector<std::uint8_t> file_;
  std::vector<std::unique_ptr<klt50::VirtualKlt50>> devices_;
  std::vector<std::unique_ptr<StopAtCommand>> stoppers_;
  std::string printed_;
  std::optional<ReportCapture> report_;
  std::optional<StillGuard> guard_;
  std::optional<host::Installed> guarded_;
  struct Scheduled {
    std::uint64_t at_ms;
    std::function<void()> action;
    bool done;
  };
  std::vector<Scheduled> scheduled_;
  int listener_ = 0;
};

ProgramOptions all_devices() {
  ProgramOptions options;
  options.all = true;
  return options;
}

// A KLT50 that never answers the identity query.
klt50::DeviceOptions silent_to_identity() {
  klt50::DeviceOptions silent;
  silent.silent[klt50::kIdentityCode] = klt50::kAlways;
  return silent;
}

// Three devices, the middle one failing: the other two are updated, each with its own image; the
// run fails with a line per device, on standard output and as the failure alert's detail.
TEST_F(ServiceBench, AllUpdatesEveryDeviceAndOneFailureStopsNoOther) {
  struct Case {
    const char* name;
    void (*fault)(klt50::DeviceOptions&);
    const char* failure;
  };
  const Case cases[] = {
      {"read-back always wrong", [](klt50::DeviceOptions& o) { o.corrupt_reads[0x2300] = -1; },
       "failed: the block at address 0x2300 did not verify after 5 attempts"},
      {"unplugged at block 20", [](klt50::DeviceOptions& o) { o.vanish_after_blocks = 20; },
       "failed: the KLT50 was disconnected at the block at address 0x3400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    klt50::DeviceOptions failing;
    c.fault(failing);
    klt50::DeviceOptions hw2;
    hw2.hardware_version = 2;
    const klt50::VirtualKlt50& first = add("24:0");
    const klt50::VirtualKlt50& second = add("28:0", failing);
    const klt50::VirtualKlt50& third = add("32:0", hw2);

    EXPECT_EQ(run(all_devices()), kExitFailed);
    expect_updated(first);
    expect_updated(third);
    EXPECT_FALSE(second.snapshot().finished());
    const std::vector<std::string> lines = {
        "KLT50 [24:0], hardware version 1: updated",
        std::string("KLT50 [28:0], hardware version 1: ") + c.failure,
        "KLT50 [32:0], hardware version 2: updated",
    };
    std::size_t at = 0;
    for (const std::string& line : lines) {
      at = printed_.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << printed_;
    }
    ASSERT_FALSE(ui_.alerts.empty());
    EXPECT_NE(ui_.alerts.back().explanation.find(kFailureText), std::string::npos);
    EXPECT_EQ(ui_.alerts.back().detail.substr(0, lines[0].size()), lines[0]);
    EXPECT_NE(ui_.alerts.back().detail.find(lines[2]), std::string::npos);
    EXPECT_NE(reported().find("klt50-programmer: 1 of 3 devices failed"), std::string::npos);
  }
}

TEST_F(ServiceBench, AllUpdatedEndsInTheSuccessAlertAndEveryWindowNamesItsDevice) {
  const klt50::VirtualKlt50& first = add("24:0");
  const klt50::VirtualKlt50& second = add("28:0");
  EXPECT_EQ(run(all_devices()), kExitUpdated);
  expect_updated(first);
  expect_updated(second);
  EXPECT_NE(ui_.alerts.back().explanation.find(kSuccessText), std::string::npos);
  EXPECT_NE(printed_.find("KLT50 [28:0], hardware version 1: updated"), std::string::npos);
  const auto shown = [this](const std::string& text) {
    return std::find(ui_.log.begin(), ui_.log.end(), "text " + text) != ui_.log.end();
  };
  EXPECT_TRUE(shown("KLT50 [24:0], 1 of 2: Erasing Firmware..."));
  EXPECT_TRUE(shown("KLT50 [28:0], 2 of 2: Firmware update in progress..."));
}

// A destination that keeps silent does not end the search: the KLT50s listed after it are
// queried and updated too.
TEST_F(ServiceBench, AllQueriesEveryCandidatePastASilentOne) {
  const klt50::VirtualKlt50& first = add("24:0");
  const klt50::VirtualKlt50& silent = add("26:0", silent_to_identity());
  const klt50::VirtualKlt50& third = add("28:0");
  EXPECT_EQ(run(all_devices()), kExitUpdated);
  expect_updated(first);
  expect_updated(third);
  EXPECT_EQ(silent.snapshot().counters().identity_queries, 1);
  EXPECT_EQ(commands(silent, CMD_INIT_BOOTLOADER), 0);
  EXPECT_NE(printed_.find("KLT50 [24:0], hardware version 1: updated"), std::string::npos);
  EXPECT_NE(printed_.find("KLT50 [28:0], hardware version 1: updated"), std::string::npos)
      << printed_;
  EXPECT_EQ(printed_.find("[26:0]"), std::string::npos) << "a silent destination is no device";
}

TEST_F(ServiceBench, AllWithoutADeviceIsNotFound) {
  EXPECT_EQ(run(all_devices()), kExitNoDevice);
  EXPECT_TRUE(alerted(kNotFoundText));
  EXPECT_TRUE(printed_.empty());
}

// A device connected two seconds after the start is found as soon as its endpoints have settled,
// with no time spent polling.
TEST_F(ServiceBench, WaitFindsADeviceConnectedLater) {
  TimeOfCommand timed(*midi_, clock_, CMD_INIT_BOOTLOADER);
  const host::Installed installed(&clock_, &ui_, &timed);
  constexpr std::uint64_t kConnectedAfterMs = 2000;
  const std::uint64_t connected_at = clock_.now_ms() + kConnectedAfterMs;
  at(connected_at, [this] { add("24:0"); });
  ProgramOptions options;
  options.wait_seconds = 10;

  EXPECT_EQ(run(options), kExitUpdated);
  expect_updated(*devices_.at(0));
  ASSERT_GE(timed.at_ms, 0);
  const auto after = static_cast<std::uint64_t>(timed.at_ms) - connected_at;
  EXPECT_GE(after, 250u) << "the endpoints were not let settle";
  EXPECT_LE(after, 500u) << "the update began late";
  EXPECT_NE(std::find(ui_.log.begin(), ui_.log.end(),
                      "text Waiting for a KLT50 to be connected: 10 s left..."),
            ui_.log.end());
  EXPECT_NE(std::find(ui_.log.begin(), ui_.log.end(), "cancel offered"), ui_.log.end());
}

// The time runs out: not found, after the time and not much later, and said so. The countdown
// shows each whole second begun, from the full time down to 1 s, however the wait wakes between
// (endpoints coming at 2.5 s): never "0 s left".
TEST_F(ServiceBench, WaitThatRunsOutIsNotFound) {
  add("24:0", silent_to_identity());
  ProgramOptions options;
  options.wait_seconds = 3;
  const std::uint64_t start = clock_.now_ms();
  constexpr std::uint64_t kEndpointsAtMs = 2500;
  at(start + kEndpointsAtMs, [this] { midi_->add_device({"Synth", "", nullptr}); });
  EXPECT_EQ(run(options), kExitNoDevice);
  const std::uint64_t took = clock_.now_ms() - start;
  EXPECT_GE(took, 3000u);
  EXPECT_LT(took, 3500u);
  EXPECT_NE(reported().find("none appeared that did within 3 s"), std::string::npos);
  EXPECT_TRUE(alerted(kNotFoundText));
  std::vector<std::string> countdown;
  for (const std::string& entry : ui_.log) {
    if (entry.starts_with("text Waiting for")) countdown.push_back(entry);
  }
  EXPECT_EQ(countdown, (std::vector<std::string>{
                           "text Waiting for a KLT50 to be connected: 3 s left...",
                           "text Waiting for a KLT50 to be connected: 2 s left...",
                           "text Waiting for a KLT50 to be connected: 1 s left...",
                       }));
}

// Each candidate costs one identity query in a run: those of the first search are not asked again
// when endpoints come, nor is one that came and kept silent when more come after it. With --all
// the device that answers starts a search of all, which asks each once more.
TEST_F(ServiceBench, WaitQueriesEachCandidateOnce) {
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "--all" : "one device");
    TearDown();
    SetUp();
    const klt50::VirtualKlt50& present = add("20:0", silent_to_identity());
    const std::uint64_t start = clock_.now_ms();
    at(start + 1000, [this] { add("22:0", silent_to_identity()); });
    at(start + 2000, [this] { midi_->add_device({"Synth", "", nullptr, "23:0"}); });
    at(start + 3000, [this] { add("24:0"); });
    ProgramOptions options = all ? all_devices() : ProgramOptions{};
    options.wait_seconds = 10;

    EXPECT_EQ(run(options), kExitUpdated);
    ASSERT_EQ(devices_.size(), 3u);
    const int searches = all ? 2 : 1;  // with --all, the search of all after the wait
    EXPECT_EQ(present.snapshot().counters().identity_queries, searches);
    EXPECT_EQ(devices_[1]->snapshot().counters().identity_queries, searches);
    expect_updated(*devices_[2]);
  }
}

// Endpoints that keep coming (a source-less one every 200 ms, less than the settling time, none
// at the wait's end) neither carry the wait past its time nor hold it still there: it ends when
// the time is up.
TEST_F(ServiceBench, WaitEndsOnTimeWhileEndpointsKeepComing) {
  constexpr std::uint64_t kFirstMs = 1100;
  constexpr std::uint64_t kEveryMs = 200;
  constexpr std::uint64_t kLastMs = 6000;  // well past the wait's 3 s
  const std::uint64_t start = clock_.now_ms();
  for (std::uint64_t t = kFirstMs; t <= kLastMs; t += kEveryMs) {
    at(start + t, [this, t] { midi_->add_device({"Synth " + std::to_string(t), "", nullptr}); });
  }
  ProgramOptions options;
  options.wait_seconds = 3;
  EXPECT_EQ(run(options), kExitNoDevice);
  EXPECT_EQ(clock_.now_ms() - start, 3000u) << "the wait ended off its time";
  EXPECT_NE(reported().find("none appeared that did within 3 s"), std::string::npos);
}

// A request to stop before anything reached a bootloader (Cancel during the wait or while the
// endpoints that came settle, Ctrl-C at a confirmation, as the device answers the identity query,
// with --all after a first device answered, or as a silent candidate is queried): the run ends as
// cancelled, at once, no further candidate is queried, nothing reaches a bootloader, no failure
// alert, and the MIDI client is closed.
TEST_F(ServiceBench, AStopBeforeTheUpdateIsACancel) {
  enum class Stop {
    kDuringTheWait,
    kWhileSettling,
    kAtTheSecondConfirmation,
    kAsTheLastCandidateAnswers,    // with --all, after a first device that answered
    kAsASilentCandidateIsQueried,  // a KLT50 listed after it
    kAsTheFirstUpdateOpens,        // with --all, as the first device's ports open again
  };
  struct Case {
    const char* name;
    Stop stop;
    bool all;
    std::uint64_t ends_at_ms;  // the virtual time at which the run has ended
    const char* reason;
  };
  constexpr std::uint64_t kStopAtMs = 1000;
  constexpr std::uint64_t kEndpointsAtMs = 1000;
  constexpr std::uint64_t kStopWhileSettlingAtMs = 1100;  // the settling takes 250 ms
  // A silent candidate's query: its 100 ms, ended at the first reading past them.
  constexpr std::uint64_t kIdentityTimeoutMs = 101;
  const Case cases[] = {
      {"cancel during the wait", Stop::kDuringTheWait, false, kStopAtMs,
       "interrupted while looking for the KLT50\n"},
      {"cancel during the wait, --all", Stop::kDuringTheWait, true, kStopAtMs,
       "interrupted while looking for the KLT50s\n"},
      {"cancel while endpoints settle", Stop::kWhileSettling, false, kStopWhileSettlingAtMs,
       "interrupted while looking for the KLT50\n"},
      {"interrupt at the second confirmation", Stop::kAtTheSecondConfirmation, false, 0,
       "interrupted while looking for the KLT50\n"},
      {"interrupt as the device answers", Stop::kAsTheLastCandidateAnswers, false, 0,
       "interrupted before the update began: nothing was sent to the bootloader\n"},
      {"interrupt as the second device answers, --all", Stop::kAsTheLastCandidateAnswers, true, 0,
       "interrupted while looking for the KLT50s\n"},
      {"interrupt as a silent candidate is queried", Stop::kAsASilentCandidateIsQueried, false,
       kIdentityTimeoutMs, "interrupted while looking for the KLT50\n"},
      {"interrupt as a silent candidate is queried, --all", Stop::kAsASilentCandidateIsQueried,
       true, kIdentityTimeoutMs, "interrupted while looking for the KLT50s\n"},
      {"interrupt as the first of two devices opens for its update, --all",
       Stop::kAsTheFirstUpdateOpens, true, 0,
       "interrupted before the updates began: nothing was sent to a bootloader\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::uint64_t start = clock_.now_ms();
    const klt50::VirtualKlt50* after = nullptr;  // must not be queried
    // The search connects each device's input once, then the first update connects it again.
    constexpr int kFirstUpdateConnection = 3;
    StopAtConnection stop_at_connection(*midi_, kFirstUpdateConnection);
    std::optional<host::Installed> installed;
    switch (c.stop) {
      case Stop::kDuringTheWait:
        at(start + kStopAtMs, [] { host::request_interrupt(); });
        break;
      case Stop::kWhileSettling:
        at(start + kEndpointsAtMs, [this] { midi_->add_device({"Synth", "", nullptr}); });
        at(start + kStopWhileSettlingAtMs, [] { host::request_interrupt(); });
        break;
      case Stop::kAtTheSecondConfirmation:
        add("24:0");
        ui_.on_alert = [](const host::ScriptedUi::AlertRecord& alert) {
          if (alert.buttons == host::AlertButtons::kYesNo) host::request_interrupt();
        };
        break;
      case Stop::kAsTheLastCandidateAnswers:
        if (c.all) add("24:0");
        add_stopping("28:0", klt50::kIdentityCode);
        break;
      case Stop::kAsASilentCandidateIsQueried:
        add_stopping("24:0", klt50::kIdentityCode, 0, silent_to_identity());
        after = &add("28:0");
        break;
      case Stop::kAsTheFirstUpdateOpens:
        add("24:0");
        add("28:0");
        installed.emplace(&*guard_, &ui_, &stop_at_connection);
        break;
    }
    ProgramOptions options = c.all ? all_devices() : ProgramOptions{};
    options.wait_seconds = 60;
    EXPECT_EQ(run(options), kExitCancelled);
    EXPECT_EQ(clock_.now_ms() - start, c.ends_at_ms) << "ended off the time of the stop";
    EXPECT_NE(reported().find(std::string("klt50-programmer: ") + c.reason), std::string::npos)
        << reported();
    for (const auto& device : devices_) EXPECT_EQ(commands(*device, CMD_INIT_BOOTLOADER), 0);
    if (after != nullptr) {
      EXPECT_EQ(after->snapshot().counters().identity_queries, 0) << "queried after the stop";
    }
    EXPECT_FALSE(alerted(kNotFoundText));
    EXPECT_FALSE(alerted(kFailureText));
    EXPECT_TRUE(printed_.empty()) << printed_;
    EXPECT_EQ(midi_->open_clients(), 0);
    EXPECT_EQ(midi_->open_ports(), 0);
  }
}

// A request to stop once the bootloader has begun: the step in progress (INIT_BOOTLOADER, or a
// block's write and read-back) is finished, the next one is not begun, and the reason says where
// and that a new run will do.
TEST_F(ServiceBench, AStopDuringTheUpdateFinishesTheStepAndFails) {
  struct Case {
    const char* name;
    std::uint8_t code;
    std::uint32_t address;
    int erases;
    std::vector<std::uint32_t> writes;  // block addresses written
    const char* reason;
  };
  const Case cases[] = {
      {"during INIT_BOOTLOADER", CMD_INIT_BOOTLOADER, 0, 0, {}, "interrupted before the erase"},
      {"during a block",
       CMD_WRITE_BLOCK,
       0x2100,
       1,
       {0x2000, 0x2100},
       "interrupted at block 0x2200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const klt50::VirtualKlt50& device = add_stopping("24:0", c.code, c.address);
    EXPECT_EQ(run({}), kExitFailed);
    const klt50::Klt50Device d = device.snapshot();
    EXPECT_EQ(commands(device, CMD_INIT_BOOTLOADER), 1);
    EXPECT_EQ(commands(device, CMD_ERASE), c.erases);
    EXPECT_EQ(d.write_addresses(), c.writes);
    EXPECT_EQ(d.read_addresses(), c.writes) << "the block in progress was verified";
    EXPECT_FALSE(d.received_checksum().has_value());
    EXPECT_FALSE(d.finished());
    EXPECT_NE(
        reported().find(std::string("klt50-programmer: ") + c.reason +
                        ": the KLT50 is left in its bootloader, and a new run will update it"),
        std::string::npos)
        << reported();
    EXPECT_NE(ui_.alerts.back().explanation.find(kFailureText), std::string::npos);
  }
}

// With --all, a stop during one device's update begins no further device.
TEST_F(ServiceBench, AStopDuringAllBeginsNoFurtherDevice) {
  add("24:0");
  add_stopping("28:0", CMD_WRITE_BLOCK, 0x2000);
  const klt50::VirtualKlt50& third = add("32:0");
  EXPECT_EQ(run(all_devices()), kExitFailed);
  expect_updated(*devices_.at(0));
  EXPECT_EQ(commands(third, CMD_INIT_BOOTLOADER), 0);
  EXPECT_NE(printed_.find("KLT50 [28:0], hardware version 1: failed: interrupted at block 0x2100"),
            std::string::npos)
      << printed_;
  EXPECT_NE(printed_.find("KLT50 [32:0], hardware version 1: failed: interrupted before its "
                          "update began"),
            std::string::npos)
      << printed_;
}

}  // namespace
