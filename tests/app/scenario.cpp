/*
 * Sets up the whole-program bench for each test and provides the helpers its tests share. SetUp
 * builds a fresh scripted interface, a virtual MIDI service on the virtual clock, and a
 * host::Installed that binds them. It also makes an empty per-test folder that app_path points at.
 * TearDown closes the program's MIDI objects before it drops installed_ and midi_. The image
 * helpers build the expected flash: plain_image makes seeded bytes, scramble_at runs them through
 * DecryptByte from a chosen keystream position, and expected_blocks pads the result to whole
 * blocks first.
 */
#include "tests/app/scenario.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "app/main.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/report.h"
#include "protocol/wire.h"
#include "update/update.h"

void Scenario::SetUp() {
  ui_ = host::ScriptedUi();  // a table's cases each start from an interface of their own
  midi_ = std::make_unique<host::VirtualMidiService>(clock_);
  // installed_ keeps raw pointers to clock_, ui_ and the service, so they must outlive it;
  // TearDown resets installed_ before midi_ for this reason.
  installed_ = std::make_unique<host::Installed>(&clock_, &ui_, midi_.get());
  ResetProgramState();

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The suite and test names keep each test's folder apart, and remove_all clears anything a
  // previous run left there.
  folder_ = std::filesystem::temp_directory_path() /
            ("klt50-scenario-" + std::string(info->test_suite_name()) + "-" + info->name());
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  // A trailing slash is appended, so app_path holds the folder plus a separator, e.g.
  // "/tmp/klt50-scenario-ServiceBench-X/".
  copy_text(app_path, sizeof app_path, (folder_.string() + "/").c_str());
}

void Scenario::TearDown() {
  // The program's input, output and client are stopped while the virtual service they were opened
  // on still exists.
  StopMidiInput();
  StopMidiOutput();
  StopMidiClient();
  installed_.reset();
  midi_.reset();
  std::filesystem::remove_all(folder_);
}

ReportCapture::ReportCapture() : file_(std::tmpfile()) {
  SetReportStream(file_);
}

ReportCapture::~ReportCapture() {
  SetReportStream(nullptr);
  if (file_ != nullptr) std::fclose(file_);
}

std::string ReportCapture::text() const {
  // Buffered writes are flushed and the file is rewound, so every call returns all report text
  // since construction, not just the new text.
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
  return text;
}

void Scenario::attach_device(const klt50::DeviceOptions& options) {
  device_ = std::make_unique<klt50::VirtualKlt50>(options);
  midi_->add_device(device_->endpoints("KLT50"));
}

void Scenario::write_file(const std::string& name, const std::string& content) const {
  std::ofstream(folder_ / name, std::ios::binary) << content;
}

void Scenario::write_file(const std::string& name, const std::vector<std::uint8_t>& content) const {
  std::ofstream out(folder_ / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

void Scenario::write_settings(const std::string& name, const char* binfile,
                              const char* title) const {
  std::string text = "[KLT50]\r\n";
  if (binfile != nullptr) text += std::string("binfile=") + binfile + "\r\n";
  if (title != nullptr) text += std::string("title=") + title + "\r\n";
  write_file(name, text);
}

std::vector<std::uint8_t> Scenario::commands_sent() {
  std::vector<std::uint8_t> codes;
  for (const auto& message : midi_->sent()) {
    // The identity query is matched byte for byte and recorded as 0. Other messages contribute the
    // byte at kFrameCodeIndex, and messages too short to have it are left out.
    if (message.bytes.size() == wire::kIdentityQueryLength &&
        std::equal(message.bytes.begin(), message.bytes.end(), FindDeviceString)) {
      codes.push_back(0);
    } else if (message.bytes.size() > wire::kFrameCodeIndex) {
      codes.push_back(message.bytes[wire::kFrameCodeIndex]);
    }
  }
  return codes;
}

int Scenario::count_sent(std::uint8_t code) {
  const auto codes = commands_sent();
  return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

int Scenario::count_log(const std::string& entry) const {
  return static_cast<int>(std::count(ui_.log.begin(), ui_.log.end(), entry));
}

void StopAtCommand::receive(const std::uint8_t* data, std::size_t length,
                            host::VirtualOutput& out) {
  bool stop = false;
  if (code_ == klt50::kIdentityCode) {
    stop = length == wire::kIdentityQueryLength &&
           std::equal(data, data + length, std::begin(FindDeviceString));
  } else if (length > wire::kFrameDataIndex && data[wire::kFrameCodeIndex] == code_) {
    // The address is built from 4-bit values, most significant first; with four nibbles 0, 3, 0, 0
    // it would be 0x3000.
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < wire::kFrameParameterNibbles; ++i) {
      address = (address << 4) | data[wire::kFrameParameterIndex + i];
    }
    stop = address == address_;
  }
  // The interrupt is requested before the wrapped device handles the message, so the device still
  // answers it.
  if (stop) host::request_interrupt();
  device_.receive(data, length, out);
}

std::vector<std::uint8_t> plain_image(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> image(length);
  // Only the low byte of each mt19937 output is kept; the same seed always gives the same image.
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
  return image;
}

std::vector<std::uint8_t> scramble_at(const std::vector<std::uint8_t>& plain, std::size_t offset) {
  ResetDecryptByte();
  // Zeros are fed through offset keystream steps, so the first byte of plain is scrambled at
  // position offset. The reset afterwards leaves the keystream at its start for the program's own
  // use.
  for (std::size_t i = 0; i < offset; ++i) DecryptByte(0);
  std::vector<std::uint8_t> stored(plain);
  for (auto& byte : stored) byte = DecryptByte(byte);
  ResetDecryptByte();
  return stored;
}

std::vector<std::uint8_t> expected_blocks(const std::vector<std::uint8_t>& file, std::size_t offset,
                                          std::size_t blocks) {
  // Bytes past the end of the file stay 0xFF. For example, with a 100-byte file, offset 64 and one
  // 256-byte block, only the first 36 bytes come from the file.
  std::vector<std::uint8_t> stored(blocks * wire::kBlockSize, 0xFF);
  for (std::size_t i = 0; i < stored.size() && offset + i < file.size(); ++i) {
    stored[i] = file[offset + i];
  }
  return scramble_at(stored, offset);
}
