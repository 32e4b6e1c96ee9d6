// The application shell: the run of the program. The state it shares with the layers below it
// (app_path, app_title, bin_filename, show_error) is platform/shell.h's.
#pragma once

#include "platform/shell.h"

// Returns true only when the update ran to the end and succeeded. Creates the MIDI client (false,
// with no alert, when it cannot), asks the two confirmations (false at Cancel or No), runs the
// update, closes the MIDI side and shows the success or the failure alert.
bool RunApplication();

// Puts every piece of the program's global state back to how it is at start-up: the receive
// state, the MIDI handles, the descrambler, the shell's texts and the progress window (tests).
void ResetProgramState();
