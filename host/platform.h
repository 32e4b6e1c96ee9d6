// Start-up of the real host layer for the programs.
#pragma once

#include <memory>

#include "host/host.h"

namespace host {

// Holds the real clock, user interface and MIDI services while the program runs; installed on
// creation, uninstalled and closed on destruction.
class Platform {
 public:
  virtual ~Platform() = default;
};

struct PlatformOptions {
  bool terminal = false;      // the terminal interface even when a display is reachable
  bool answer_first = false;  // alerts are shown on the terminal and answered with OK or Yes
};

// Linux: the Qt interface when a display is reachable, the terminal otherwise; every MIDI service
// that is running (ALSA when /dev/snd/seq exists, JACK when a server answers; a JACK server is
// never started). Windows: the Win32 interface, the terminal with --terminal; WinMM. Never fails:
// with no MIDI service the program simply finds no device.
std::unique_ptr<Platform> start_platform(int& argc, char** argv, const PlatformOptions& options);

}  // namespace host
