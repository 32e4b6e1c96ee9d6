// Runs the program (RunApplication) from the application folder `folder` (ending in a separator)
// on the installed host interfaces; true when the update succeeded.
#pragma once

#include <string>

bool RunProgramFrom(const std::string& folder);
