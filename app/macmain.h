// The progress window, the event pump, and the program's entry.
#pragma once

#include "platform/maclib.h"

extern WindowRef fhwnd;

// Control IDs of the progress window's bar and status line.
constexpr host::ControlId kProgressBarControl{host::four_char_code("VEXA"), 132};
constexpr host::ControlId kStatusTextControl{host::four_char_code("VEXA"), 133};

void create_progress_window();
void update_progress_window(int percent, const char* text);
void close_progress_window();
void check_os_messages();

// Sets app_path to the directory holding the program (as /proc/self/exe names it) followed by
// "/"; cuts nothing: leaves app_path empty and returns false when it does not fit.
bool set_app_path_from_program(const char* program_path);
