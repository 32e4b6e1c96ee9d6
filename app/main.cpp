// The run of the program: the two confirmations, the update, the MIDI teardown and the outcome.
#include "app/main.h"

#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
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

}  // namespace

bool RunApplication() {
  if (!StartMidiClient()) return false;

  if (MessageBox(0, kCloseOtherAppsText, app_title, MB_OKCANCEL | MB_ICONASTERISK) == IDCANCEL) {
    return false;
  }
  if (MessageBox(0, kConfirmUpdateText, app_title, MB_YESNO | MB_ICONASTERISK) == IDNO) {
    return false;
  }

  const bool updated = UpdateFirmware();

  StopMidiInput();
  StopMidiOutput();
  StopMidiClient();

  if (updated) {
    MessageBox(0, kSuccessText, app_title, MB_ICONASTERISK);
  } else {
    MessageBox(0, kFailureText, app_title, MB_ICONHAND);
  }
  return updated;
}

void ResetProgramState() {
  ResetMidiState();
  ResetDecryptByte();
  ResetProgressWindow();
  copy_text(app_path, sizeof app_path, "");
  copy_text(app_title, sizeof app_title, kProgramTitle);
  copy_text(bin_filename, sizeof bin_filename, "");
}
