// The run of the program: the two confirmations, the update, the MIDI teardown and the outcome.
#include "app/main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
#include "platform/report.h"
#include "platform/trace.h"
#include "update/update.h"

namespace {

constexpr const char* kCloseOtherAppsText =
    "We recommend that you close all Audio and MIDI applications before proceeding.\r\n\r\n"
    "Press OK to continue.";
constexpr const char* kConfirmUpdateText =
    "You are about to update your KLT50 firmware.\r\n\r\nThis will take 3-5 minutes.\r\n\r\n"
    "Continue?";
constexpr const char* kSuccessText =
    "Firmware update completed successfully.\r\n\r\n"
    "Please REBOOT your KLT50 (Power Off then Power On)";
// One device's line of an update of every device: its name and address, and how it went.
constexpr std::size_t kOutcomeLineSize = 1024;
constexpr const char* kFailureText =
    "There was an error during the firmware update.\r\n\r\n"
    "Please try re-installing the update, and contact your supplier in the event of further "
    "problems.";

int run_status = kExitUpdated;

bool stop_with(int status, const char* outcome) {
  run_status = status;
  TraceLine("outcome: %s", outcome);
  return false;
}

// Every device's update, its lines on standard output, and the reason of the run when any failed
// (`detail` then holds the lines, for the failure alert). True when every device was updated.
bool update_every_device(std::string& detail) {
  const std::vector<DeviceOutcome> outcomes = UpdateAllDevices();
  if (outcomes.empty()) return false;  // none answered, or interrupted: already reported
  int failed = 0;
  for (const DeviceOutcome& outcome : outcomes) {
    char line[kOutcomeLineSize];
    std::snprintf(line, sizeof line, "%s, hardware version %u: %s%s", outcome.device.c_str(),
                  outcome.hardware_version, outcome.updated ? "updated" : "failed: ",
                  outcome.updated ? "" : outcome.reason.c_str());
    std::printf("%s\n", line);
    // Appended piece by piece: GCC 12 at -O3 takes text put in front of a temporary string for an
    // overlapping copy (-Wrestrict).
    if (!detail.empty()) detail += '\n';
    detail += line;
    if (!outcome.updated) ++failed;
  }
  std::fflush(stdout);
  if (failed == 0) return true;
  ReportFailure(FailureKind::kUpdate, "%d of %zu devices failed", failed, outcomes.size());
  return false;
}

}  // namespace

bool update_all_devices = false;

bool RunApplication() {
  ResetReport();
  if (!StartMidiClient()) {
    ReportFailure(FailureKind::kNoMidiClient, "the MIDI client could not be created");
    PrintFailureReason();
    return stop_with(kExitNoDevice, "no MIDI client");
  }

  if (MessageBox(0, kCloseOtherAppsText, app_title, MB_OKCANCEL | MB_ICONASTERISK) == IDCANCEL) {
    return stop_with(kExitCancelled, "cancelled at the first confirmation");
  }
  if (MessageBox(0, kConfirmUpdateText, app_title, MB_YESNO | MB_ICONASTERISK) == IDNO) {
    return stop_with(kExitCancelled, "cancelled at the second confirmation");
  }

  std::string detail;  // the failure alert's detailed text, when not the reason line
  const bool updated = update_all_devices ? update_every_device(detail) : UpdateFirmware();

  StopMidiInput();
  StopMidiOutput();
  StopMidiClient();

  // Asked to stop before anything went to a bootloader: as a cancel, said in one line.
  if (!updated && ReportedFailureKind() == FailureKind::kCancelled) {
    PrintFailureReason();
    return stop_with(kExitCancelled, "interrupted before the update began");
  }

  if (updated) {
    run_status = kExitUpdated;
    TraceLine("outcome: the update succeeded");
    MessageBox(0, kSuccessText, app_title, MB_ICONASTERISK);
  } else {
    // A run that fails says why, once, on standard error and beside the alert's text.
    if (ReportedFailureKind() == FailureKind::kNone) {
      ReportFailure(FailureKind::kUpdate, "the update failed");
    }
    run_status = ReportedFailureKind() == FailureKind::kNoDevice ? kExitNoDevice : kExitFailed;
    TraceLine("outcome: the update failed");
    PrintFailureReason();
    MessageBoxDetail(detail.empty() ? ReportedFailure() : detail.c_str());
    MessageBox(0, kFailureText, app_title, MB_ICONHAND);
  }
  return updated;
}

int RunStatus() {
  return run_status;
}

void ResetProgramState() {
  ResetMidiState();
  ResetDecryptByte();
  ResetProgressWindow();
  copy_text(app_path, sizeof app_path, "");
  copy_text(app_title, sizeof app_title, kProgramTitle);
  copy_text(bin_filename, sizeof bin_filename, "");
  copy_text(image_override, sizeof image_override, "");
  copy_text(discovery_port, sizeof discovery_port, "");
  discovery_wait_seconds = 0;
  update_all_devices = false;
  host::reset_interrupt();
  ResetReport();
  CloseTrace();
  run_status = kExitUpdated;
}
