// The program's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramOptions {
  bool help = false;
  bool version = false;
  bool yes = false;       // answer the confirmations and the result alert with OK and Yes
  bool terminal = false;  // the terminal interface even when a display is reachable
  bool list = false;      // list the endpoints and query the candidates, then end
  std::string trace;      // the trace file; "-" for standard error; empty for none
  std::string port;       // discovery tries only destinations of this name (as given, UTF-8)
  std::string image;      // the firmware file in place of the settings' binfile
  bool all = false;       // update every device that answers, one after another
  std::string wait;       // --wait as given
  std::uint32_t wait_seconds = 0;  // how long a search that finds nothing waits (0: not at all)
};

// The longest --wait: a day.
constexpr std::uint32_t kMaxWaitSeconds = 86400;

// Reads the arguments after the program's name. Returns false, with `error` saying why in one
// line, when they are not understood: an unknown option, a missing or empty value, an argument
// that is not an option, a value that the program cannot hold.
bool ParseOptions(const std::vector<std::string>& arguments, ProgramOptions& options,
                  std::string& error);

// The text of --help, with the exit statuses.
std::string UsageText();
// The text of --version.
std::string VersionText();
