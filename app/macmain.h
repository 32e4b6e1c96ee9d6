// The program's entry and where the program lives. The progress window and the event pump that
// the update calls are platform/progress_window.h's.
#pragma once

// Sets app_path to the folder that holds the program (as host::program_file names it) followed by
// the system's separator. Returns false, leaving app_path empty, when it does not fit: it cuts
// nothing.
bool set_app_path_from_program(const char* program_path);
