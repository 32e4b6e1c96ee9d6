// The run of the program: the two confirmations, the update, the MIDI teardown and the outcome.
#include "app/main.h"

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

}  // namespace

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

  const bool updated = UpdateFirmware();

  StopMidiInput();
  StopMidiOutput();
  StopMidiClient();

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
    MessageBoxDetail(ReportedFailure());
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
  ResetReport();
  CloseTrace();
  run_status = kExitUpdated;
}
