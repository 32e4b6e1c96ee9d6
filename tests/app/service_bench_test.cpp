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

// A virtual KLT50 that asks the program to stop when a chosen command reaches it.
class StopAtCommand final : public host::VirtualDevice {
 public:
  StopAtCommand(klt50::VirtualKlt50& device, std::uint8_t code, std::uint32_t address)
      : device_(device), code_(code), address_(address) {}
  void receive(const std::uint8_t* data, std::size_t length, host::VirtualOutput& out) override {
    if (length > wire::kFrameDataIndex && data[wire::kFrameCodeIndex] == code_ &&
        frame_address(data) == address_) {
      host::request_interrupt();
    }
    device_.receive(data, length, out);
  }

 private:
  static std::uint32_t frame_address(const std::uint8_t* frame) {
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < wire::kFrameParameterNibbles; ++i) {
      address = (address << 4) | frame[wire::kFrameParameterIndex + i];
    }
    return address;
  }
  klt50::VirtualKlt50& device_;
  std::uint8_t code_;
  std::uint32_t address_;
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

class ServiceBench : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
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
    report_.reset();
    Scenario::TearDown();
  }

  // A virtual KLT50 named "KLT50" at `address`.
  klt50::VirtualKlt50& add(const std::string& address, const klt50::DeviceOptions& options = {}) {
    devices_.push_back(std::make_unique<klt50::VirtualKlt50>(options));
    midi_->add_device({"KLT50", "KLT50", devices_.back().get(), address});
    return *devices_.back();
  }

  // Runs `action` once, when the virtual clock has reached `at_ms`.
  void at(std::uint64_t at_ms, std::function<void()> action) {
    listener_ = clock_.add_listener([this, at_ms, action = std::move(action)](std::uint64_t now) {
      if (now < at_ms || fired_) return;
      fired_ = true;
      action();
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
  std::string printed_;
  std::optional<ReportCapture> report_;
  int listener_ = 0;
  bool fired_ = false;
};

ProgramOptions all_devices() {
  ProgramOptions options;
  options.all = true;
  return options;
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

// The time runs out: not found, after the time and not much later, and said so.
TEST_F(ServiceBench, WaitThatRunsOutIsNotFound) {
  add("24:0", [] {
    klt50::DeviceOptions silent;
    silent.silent[klt50::kIdentityCode] = -1;
    return silent;
  }());
  ProgramOptions options;
  options.wait_seconds = 3;
  const std::uint64_t start = clock_.now_ms();
  EXPECT_EQ(run(options), kExitNoDevice);
  const std::uint64_t took = clock_.now_ms() - start;
  EXPECT_GE(took, 3000u);
  EXPECT_LT(took, 3500u);
  EXPECT_NE(reported().find("none appeared that did within 3 s"), std::string::npos);
  EXPECT_TRUE(alerted(kNotFoundText));
}

// Cancel during the wait, or a request to stop at a confirmation: the run ends as cancelled,
// nothing reaches a bootloader, no failure alert, and the MIDI client is closed.
TEST_F(ServiceBench, AStopBeforeTheUpdateIsACancel) {
  struct Case {
    const char* name;
    bool at_confirmation;  // else during the wait, with no device there
  };
  const Case cases[] = {{"cancel during the wait", false},
                        {"interrupt at the second confirmation", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.at_confirmation) {
      add("24:0");
      ui_.on_alert = [](const host::ScriptedUi::AlertRecord& alert) {
        if (alert.buttons == host::AlertButtons::kYesNo) host::request_interrupt();
      };
    } else {
      at(clock_.now_ms() + 1000, [] { host::request_interrupt(); });
    }
    ProgramOptions options;
    options.wait_seconds = 60;
    EXPECT_EQ(run(options), kExitCancelled);
    EXPECT_NE(reported().find("klt50-programmer: interrupted"), std::string::npos) << reported();
    for (const auto& device : devices_) EXPECT_EQ(commands(*device, CMD_INIT_BOOTLOADER), 0);
    EXPECT_FALSE(alerted(kNotFoundText));
    EXPECT_FALSE(alerted(kFailureText));
    EXPECT_EQ(midi_->open_clients(), 0);
    EXPECT_EQ(midi_->open_ports(), 0);
  }
}

// A request to stop during the update: the block in progress is written and verified, the next
// one is not begun, and the reason says where and that a new run will do.
TEST_F(ServiceBench, AStopDuringTheUpdateFinishesTheBlockAndFails) {
  klt50::VirtualKlt50 device;
  StopAtCommand stopping(device, CMD_WRITE_BLOCK, 0x3000);
  midi_->add_device({"KLT50", "KLT50", &stopping, "24:0"});
  EXPECT_EQ(run({}), kExitFailed);
  const klt50::Klt50Device d = device.snapshot();
  EXPECT_EQ(d.write_addresses().back(), 0x3000u);
  EXPECT_EQ(d.read_addresses().back(), 0x3000u) << "the block in progress was verified";
  EXPECT_FALSE(d.received_checksum().has_value());
  EXPECT_FALSE(d.finished());
  EXPECT_NE(reported().find("klt50-programmer: interrupted at block 0x3100: the KLT50 is left in "
                            "its bootloader, and a new run will update it"),
            std::string::npos)
      << reported();
  EXPECT_NE(ui_.alerts.back().explanation.find(kFailureText), std::string::npos);
}

// With --all, a stop during one device's update begins no further device.
TEST_F(ServiceBench, AStopDuringAllBeginsNoFurtherDevice) {
  add("24:0");
  klt50::VirtualKlt50 device;
  StopAtCommand stopping(device, CMD_WRITE_BLOCK, 0x2000);
  midi_->add_device({"KLT50", "KLT50", &stopping, "28:0"});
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
