// The update: find the device, read the settings, open the image, then initialise the
// bootloader, erase, write and verify every block, send the image checksum and finish.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/system.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
#include "platform/report.h"
#include "platform/shell.h"
#include "platform/trace.h"
#include "update/update.h"

namespace {

constexpr auto kFirstBlockAddress = static_cast<std::int32_t>(wire::kImageFirstAddress);
// The end of the firmware area, which the checksum covers; also the scale of the progress value.
constexpr auto kAddressRangeEnd = static_cast<std::int32_t>(wire::kChecksumAreaEnd);
constexpr std::uint32_t kBlockSize = wire::kBlockSize;
// The hardware-2 image starts this far into the file, and so this far into the keystream.
constexpr auto kHardware2Offset = static_cast<long>(wire::kHw2ImageOffset);
constexpr std::uint8_t kHardware2 = wire::kHw2Version;
constexpr int kAttempts = 5;
constexpr std::uint32_t kReplyTimeoutMs = 2000;
constexpr int kRetryPauseMs = 100;
constexpr int kBlockPauseMs = 0;
constexpr int kChecksumFillPauseMs = 50;
constexpr int kProgressInitialising = 5;
constexpr int kProgressErasing = 10;
constexpr char kInitialisingText[] = "Initialising Bootloader...";
constexpr char kErasingText[] = "Erasing Firmware...";
constexpr char kWritingText[] = "Firmware update in progress...";
constexpr std::size_t kDisconnectedWhereSize = 64;

int progress_for(std::int32_t address) {
  return address * 100 / kAddressRangeEnd;
}

// Opens the image file for reading, in binary. Only a regular file is opened: anything else (a FIFO
// that would block the open until a writer comes, a device, a directory) is refused without
// blocking. Null, with the reason reported, when it cannot be had.
std::FILE* open_image(const char* path) {
  const host::RegularFile opened = host::open_regular_file(path);
  if (!opened.regular) {
    ReportFailure(FailureKind::kUpdate, "the firmware file %s is not a regular file", path);
  } else if (opened.file == nullptr) {
    ReportFailure(FailureKind::kUpdate, "the firmware file %s cannot be opened: %s", path,
                  std::strerror(opened.error));
  }
  return opened.file;
}

// Whether the open image file holds firmware for this hardware: at least one byte at its image's
// offset, and not only bytes that descramble to 0xFF (an erased block). A file that ends before
// its image begins, or one packed without this hardware's image, would leave the device erased
// with nothing written, and that must not pass for an update. Leaves the file at its start.
bool image_has_firmware(std::FILE* file, std::uint8_t hardware_version) {
  const std::int64_t size = host::file_size(file);
  if (size < 0) return false;
  const long first_byte = hardware_version == kHardware2 ? kHardware2Offset : 0;
  if (size <= first_byte) {
    ReportFailure(FailureKind::kUpdate,
                  "the firmware file %s holds no firmware for hardware version %u: it ends at byte "
                  "%lld, where that image would begin at byte %ld",
                  bin_filename, hardware_version, static_cast<long long>(size), first_byte);
    return false;
  }
  std::vector<std::uint8_t> image(wire::kMaxImageSize);
  std::fseek(file, first_byte, SEEK_SET);
  image.resize(std::fread(image.data(), 1, image.size(), file));
  std::fseek(file, 0, SEEK_SET);
  if (ImageIsBlank(image.data(), image.size(), static_cast<std::size_t>(first_byte))) {
    ReportFailure(
        FailureKind::kUpdate,
        "the firmware file %s holds no firmware for this hardware: its image descrambles to "
        "0xFF only (an image tool packed it without that image?)",
        bin_filename);
    return false;
  }
  return true;
}

const char* command_name(std::uint8_t command) {
  return command == CMD_INIT_BOOTLOADER ? "INIT_BOOTLOADER" : "ERASE";
}

// What the reason line adds when the last message did not even go out, and when the replies
// come through a bridge that may have lost them.
std::string unsent_note() {
  const char* why = MidiSendFailure();
  return (why[0] == '\0' ? std::string() : std::string("; the last message was not sent: ") + why) +
         DevicePathNote();
}

// The device went away during `what`: the reason says so, and that a new run will do.
void report_disconnected(const char* what) {
  ReportFailure(FailureKind::kUpdate,
                "the KLT50 was disconnected %s; connect it again and run the update again", what);
}

// One command with no data, sent until any reply comes, at most kAttempts times; no more once
// the device has gone.
bool send_until_acknowledged(std::uint8_t command) {
  for (std::int8_t attempt = 0; attempt < kAttempts && !MidiDeviceGone(); ++attempt) {
    SendCommand(command, 0, nullptr, 0);
    if (WaitMIDIReply(kReplyTimeoutMs)) return true;
    TraceLine("update: no answer to %s, attempt %d of %d%s", command_name(command), attempt + 1,
              kAttempts, DevicePathNote().c_str());
  }
  if (MidiDeviceGone()) {
    const std::string what = std::string("during ") + command_name(command);
    report_disconnected(what.c_str());
    return false;
  }
  ReportFailure(FailureKind::kUpdate, "the bootloader did not answer %s after %d attempts%s",
                command_name(command), kAttempts, unsent_note().c_str());
  return false;
}

// Writes one block and reads it back until it compares equal, at most kAttempts times. The first
// failure is retried at once; each later one after an event and a pause.
bool write_and_verify(std::int32_t address, const std::uint8_t* block) {
  const auto parameter = static_cast<std::uint32_t>(address);
  for (std::int8_t attempt = 0; attempt < kAttempts && !MidiDeviceGone(); ++attempt) {
    SendCommand(CMD_WRITE_BLOCK, parameter, block, kBlockSize);
    WaitMIDIReply(kReplyTimeoutMs);
    SendCommand(CMD_READ_BLOCK, parameter, nullptr, 0);
    if (WaitMIDIReplyVerify(kReplyTimeoutMs, block, kBlockSize)) return true;
    TraceLine("update: the block at address 0x%04X did not verify, attempt %d of %d%s",
              static_cast<unsigned>(address), attempt + 1, kAttempts, DevicePathNote().c_str());
    if (attempt > 0) {
      check_os_messages();
      Sleep(kRetryPauseMs);
    }
  }
  if (MidiDeviceGone()) {
    char what[kDisconnectedWhereSize];
    std::snprintf(what, sizeof what, "at the block at address 0x%04X",
                  static_cast<unsigned>(address));
    report_disconnected(what);
    return false;
  }
  ReportFailure(FailureKind::kUpdate,
                "the block at address 0x%04X did not verify after %d attempts (written, read back "
                "different or not at all)%s",
                static_cast<unsigned>(address), kAttempts, unsent_note().c_str());
  return false;
}

// Reads up to one block into `buffer` (left at 0xFF past what the file holds). False on a read
// error, as opposed to the end of the file.
bool read_block(std::FILE* file, std::uint8_t* buffer) {
  std::memset(buffer, 0xFF, kBlockSize);
  std::fread(buffer, 1, kBlockSize, file);
  if (std::ferror(file) == 0) return true;
  ReportFailure(FailureKind::kUpdate, "the firmware file %s could not be read", bin_filename);
  return false;
}

// Asked to stop once the bootloader has begun: the step in progress is finished, and the next
// one is not begun. The reason says where, and that the device waits in its bootloader.
bool interrupted(const char* where) {
  if (!host::interrupt_requested()) return false;
  ReportFailure(FailureKind::kUpdate,
                "interrupted %s: the KLT50 is left in its bootloader, and a new run will update it",
                where);
  return true;
}

bool interrupted_at(std::int32_t address) {
  if (!host::interrupt_requested()) return false;
  char where[kDisconnectedWhereSize];
  std::snprintf(where, sizeof where, "at block 0x%04X", static_cast<unsigned>(address));
  return interrupted(where);
}

// What the update holds open: closed on every way out.
struct OpenImage {
  std::FILE* file = nullptr;
  bool window = false;
  bool fail() {
    close();
    return false;
  }
  void close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    if (window) close_progress_window();
    window = false;
  }
};

}  // namespace

bool UpdateFirmware() {
  const std::uint8_t hardware_version = FindMIDIPorts();
  if (hardware_version == 0) return false;
  return UpdateFoundDevice(hardware_version);
}

bool UpdateFoundDevice(std::uint8_t hardware_version) {
  // Asked to stop before anything went to the bootloader: nothing is started.
  if (host::interrupt_requested()) {
    ReportFailure(FailureKind::kCancelled,
                  "interrupted before the update began: nothing was sent to the bootloader");
    return false;
  }
  ResetDecryptByte();  // every device's image is descrambled from the start of the keystream

  // The settings file named after the title that discovery has just read.
  char settings_path[kTextBufferSize];
  settings_path_for(app_title, settings_path);
  if (!read_settings_file(settings_path)) {
    // The image's path does not fit: it cannot be named, let alone opened.
    ReportFailure(FailureKind::kUpdate,
                  "the firmware file's path does not fit in %zu bytes: %s followed by the binfile "
                  "of %s",
                  kTextBufferSize - 1, app_path, settings_path);
    return false;
  }
  OpenImage image;
  image.file = open_image(bin_filename);
  if (image.file == nullptr) return false;
  if (!image_has_firmware(image.file, hardware_version)) return image.fail();
  TraceLine("update: hardware version %u, firmware file %s", hardware_version, bin_filename);

  std::fseek(image.file, 0, SEEK_SET);
  std::int32_t address = kFirstBlockAddress;
  create_progress_window();
  image.window = true;
  update_progress_window(kProgressInitialising, kInitialisingText);
  if (!send_until_acknowledged(CMD_INIT_BOOTLOADER)) return image.fail();

  if (interrupted("before the erase")) return image.fail();
  update_progress_window(kProgressErasing, kErasingText);
  if (!send_until_acknowledged(CMD_ERASE)) return image.fail();

  std::uint32_t checksum = 0;
  std::uint8_t read_buffer[kBlockSize];
  std::uint8_t send_buffer[kBlockSize];
  if (hardware_version == kHardware2) {
    for (long skipped = 0; skipped < kHardware2Offset; skipped += kBlockSize) {
      if (!read_block(image.file, read_buffer)) return image.fail();
    }
    for (long step = 0; step < kHardware2Offset; ++step) DecryptByte(0);
  }

  while (std::feof(image.file) == 0) {
    if (interrupted_at(address)) return image.fail();
    update_progress_window(progress_for(address), kWritingText);
    if (!read_block(image.file, read_buffer)) return image.fail();
    for (auto& byte : read_buffer) byte = DecryptByte(byte);
    checksum = runningChecksum(checksum, read_buffer, static_cast<int>(kBlockSize));
    std::memcpy(send_buffer, read_buffer, kBlockSize);

    if (!write_and_verify(address, send_buffer)) return image.fail();

    address += static_cast<std::int32_t>(kBlockSize);
    if (address > kAddressRangeEnd) break;
    check_os_messages();
    Sleep(kBlockPauseMs);
  }

  // The rest of the erased firmware area counts as 0xFF in the checksum; nothing is sent for it.
  // (DeviceChecksum, for the image tool, gives the same value from the file alone.)
  std::memset(read_buffer, 0xFF, kBlockSize);
  while (address < kAddressRangeEnd) {
    if (interrupted("before the checksum")) return image.fail();
    checksum = runningChecksum(checksum, read_buffer, static_cast<int>(kBlockSize));
    address += static_cast<std::int32_t>(kBlockSize);
    update_progress_window(progress_for(address), kWritingText);
    Sleep(kChecksumFillPauseMs);
  }

  checksum = endRunningChecksum(checksum);
  SendCommand(CMD_CHECKSUM, checksum, nullptr, 0);
  const bool acknowledged = WaitMIDIReply(kReplyTimeoutMs);
  if (!acknowledged && MidiDeviceGone()) {
    report_disconnected("before it acknowledged the checksum");
  } else if (!acknowledged) {
    ReportFailure(FailureKind::kUpdate, "the checksum 0x%08X was not acknowledged within %u ms%s",
                  checksum, kReplyTimeoutMs, unsent_note().c_str());
  }
  SendCommand(CMD_FINISH, 0, nullptr, 0);
  image.close();
  return acknowledged;
}
