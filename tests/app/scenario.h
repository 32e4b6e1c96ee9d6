// A whole-program test bench: virtual clock, virtual MIDI service with a virtual KLT50, scripted
// interface, and an application folder in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/midi/virtual/virtual_midi.h"
#include "host/ui/scripted_ui.h"
#include "tools/emulator/virtual_klt50.h"

class Scenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Attaches a virtual KLT50 named "KLT50".
  void attach_device(const klt50::DeviceOptions& options = {});
  klt50::Klt50Device device() const { return device_->snapshot(); }

  void write_file(const std::string& name, const std::string& content) const;
  void write_file(const std::string& name, const std::vector<std::uint8_t>& content) const;
  // "[KLT50]" with the given binfile and title lines (a line is left out when its value is null).
  void write_settings(const std::string& name, const char* binfile, const char* title) const;

  // Commands sent to the device, as their code bytes, in order (the identity query is 0).
  std::vector<std::uint8_t> commands_sent();
  int count_sent(std::uint8_t code);
  // Entries of the scripted interface's log equal to `entry`.
  int count_log(const std::string& entry) const;

  host::VirtualClock clock_;
  host::ScriptedUi ui_;
  std::unique_ptr<klt50::VirtualKlt50> device_;
  std::unique_ptr<host::VirtualMidiService> midi_;
  std::unique_ptr<host::Installed> installed_;
  std::filesystem::path folder_;
};

// The reason lines and notes, as standard error would show them: kept from construction on.
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  std::string text() const;

 private:
  std::FILE* file_;
};

// A virtual KLT50 that asks the program to stop (host::request_interrupt) when a chosen message
// reaches it, then handles the message as the device does: the command `code` at `address`, or the
// identity query when `code` is klt50::kIdentityCode.
class StopAtCommand final : public host::VirtualDevice {
 public:
  StopAtCommand(klt50::VirtualKlt50& device, std::uint8_t code, std::uint32_t address = 0)
      : device_(device), code_(code), address_(address) {}
  void receive(const std::uint8_t* data, std::size_t length, host::VirtualOutput& out) override;

 private:
  klt50::VirtualKlt50& device_;
  std::uint8_t code_;
  std::uint32_t address_;
};

// A plain image of `length` pseudo-random bytes (the same for the same seed).
std::vector<std::uint8_t> plain_image(std::size_t length, unsigned seed);
// `plain` scrambled as a file stores it, starting at keystream byte `offset`.
std::vector<std::uint8_t> scramble_at(const std::vector<std::uint8_t>& plain, std::size_t offset);
// What the device must hold after `blocks` blocks read from `file` starting at `offset`: the
// file's bytes (0xFF past its end) descrambled at their own keystream positions.
std::vector<std::uint8_t> expected_blocks(const std::vector<std::uint8_t>& file, std::size_t offset,
                                          std::size_t blocks);
