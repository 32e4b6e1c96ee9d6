// The program with its options, between main (which parses them, installs the host layer and sets
// app_path) and the run.
#pragma once

#include <cstdio>

#include "app/options.h"

// Returns the exit status of the program run with `options`: opens the trace, applies --port and
// --image, then lists the MIDI ports (--list) or runs the update dialogue (RunApplication).
int ProgramMain(const ProgramOptions& options);

// Writes to `out` the MIDI services, their destinations and sources under the names the program
// sees, and the candidates in the order discovery tries them; then sends each candidate the
// identity query, and nothing else, and writes its answer. Returns kExitUpdated when a device
// answered, kExitNoDevice otherwise. Raises no alert of its own.
int ListMidiPorts(std::FILE* out);
