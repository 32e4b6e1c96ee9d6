// The application shell: the run of the program. The state it shares with the layers below it
// (app_path, app_title, bin_filename, show_error) is platform/shell.h's.
#pragma once

#include "platform/shell.h"

// Returns true only when the update ran to the end and succeeded. Creates the MIDI client (false,
// with no alert, when it cannot), asks the two confirmations (false at Cancel or No), runs the
// update, closes the MIDI side and shows the success or the failure alert.
bool RunApplication();

// Exit statuses of the program.
constexpr int kExitUpdated = 0;    // the update succeeded
constexpr int kExitFailed = 1;     // the update failed on a device that was found
constexpr int kExitUsage = 2;      // the command line was not understood
constexpr int kExitCancelled = 3;  // the user cancelled at either confirmation
constexpr int kExitNoDevice = 4;   // no device was found, or no MIDI client could be made

// With this set, RunApplication updates every device that answers, one after another
// (UpdateAllDevices), prints a line per device on standard output, and shows the success alert
// only when every device was updated.
extern bool update_all_devices;

// Returns the exit status that the last RunApplication ended in.
int RunStatus();

// Puts every piece of the program's global state back to how it is at start-up: the receive
// state, the MIDI handles, the descrambler, the shell's texts and the progress window (tests).
void ResetProgramState();
