// The program's command line: GNU-style long options, "--name VALUE" or "--name=VALUE", and
// short forms for the flags.
#include "app/options.h"

#include <cstddef>

#include "platform/maclib.h"
#include "platform/shell.h"

#ifndef KLT50_VERSION
#error "KLT50_VERSION is given by the build"
#endif

namespace {

// check_values converts --port into a buffer of this size only to test that the name can be held;
// it rejects the option when the conversion fails.
constexpr std::size_t kNameBufferSize = 256;  // --port is held as Mac Roman in this much

// An option without a value, matched against the whole argument by its long name or, when
// short_name is not null, its short form; field points at the bool member that the match sets to
// true.
struct Flag {
  const char* name;
  const char* short_name;
  bool ProgramOptions::*field;
};

// An option with a value, matched by the part of the argument before any '=', so "--port NAME" and
// "--port=NAME" both reach it.
struct Valued {
  const char* name;
  std::string ProgramOptions::*field;
};

// Every entry is tried against every argument, so a repeated flag only sets its field again;
// "--help=x" matches no flag, and "--help" is no valued name, so it is unknown.
constexpr Flag kFlags[] = {
    {"--help", "-h", &ProgramOptions::help},    {"--version", "-V", &ProgramOptions::version},
    {"--yes", "-y", &ProgramOptions::yes},      {"--terminal", nullptr, &ProgramOptions::terminal},
    {"--list", nullptr, &ProgramOptions::list}, {"--all", nullptr, &ProgramOptions::all},
};

// A valued option given twice keeps its last value.
constexpr Valued kValued[] = {
    {"--trace", &ProgramOptions::trace},
    {"--port", &ProgramOptions::port},
    {"--image", &ProgramOptions::image},
    {"--wait", &ProgramOptions::wait},
};

// A whole number of seconds from 1 to kMaxWaitSeconds; false for anything else.
bool parse_seconds(const std::string& text, std::uint32_t& seconds) {
  // Bounding the length by the digits of kMaxWaitSeconds (5 for 86400) keeps value at most 99999,
  // so the sum cannot overflow; leading zeros count, so "000060" is refused.
  if (text.empty() || text.size() > std::to_string(kMaxWaitSeconds).size()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // "0" and "86401" are refused here; `seconds` is left untouched on every failure.
  if (value == 0 || value > kMaxWaitSeconds) return false;
  seconds = value;
  return true;
}

// Checks the values the program must be able to hold in its fixed buffers.
bool check_values(ProgramOptions& options, std::string& error) {
  // wait_seconds is written only when --wait was given, so it stays 0 otherwise.
  if (!options.wait.empty() && !parse_seconds(options.wait, options.wait_seconds)) {
    error = "--wait: SECONDS must be a whole number from 1 to " + std::to_string(kMaxWaitSeconds) +
            ": " + options.wait;
    return false;
  }
  // The converted name is discarded; ProgramMain converts the same text again into discovery_port.
  char name[kNameBufferSize];
  if (!options.port.empty() && !utf8_to_mac_roman(options.port, name, sizeof name)) {
    error = "--port: no endpoint can bear this name (at most 255 bytes of Mac Roman text): " +
            options.port;
    return false;
  }
  // The path and its terminator must fit a kTextBufferSize buffer: a size of kTextBufferSize - 1
  // passes.
  if (options.image.size() >= kTextBufferSize) {
    error = "--image: the path is longer than " + std::to_string(kTextBufferSize - 1) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, ProgramOptions& options,
                  std::string& error) {
  // The index can also advance inside the loop, when a valued option takes the next argument as
  // its value.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Only the first '=' splits, so "--port=a=b" gives the value "a=b"; without any '=' the name
    // is the whole argument.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    bool known = false;
    for (const Flag& flag : kFlags) {
      if (argument != flag.name && (flag.short_name == nullptr || argument != flag.short_name)) {
        continue;
      }
      options.*flag.field = true;
      known = true;
    }
    for (const Valued& valued : kValued) {
      if (name != valued.name) continue;
      std::string value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        error = name + " needs a value";
        return false;
      }
      // "--port=" and an empty following argument are both refused.
      if (value.empty()) {
        error = name + " needs a value that is not empty";
        return false;
      }
      options.*valued.field = value;
      known = true;
    }
    // "foo" is an unexpected argument, "-x" or "--nope" an unknown option.
    if (!known) {
      error = argument.starts_with("-") ? "unknown option: " + argument
                                        : "unexpected argument: " + argument;
      return false;
    }
  }
  // The values are checked only once every argument has been read, so a syntax error is reported
  // before any value error.
  return check_values(options, error);
}

std::string UsageText() {
  return R"(Usage: klt50-programmer [OPTION]...
Updates the firmware of a KLT50 connected over MIDI. Without options it asks twice, finds the
KLT50 among the MIDI ports (ALSA sequencer and JACK), updates it and tells how it went.

Options:
  -y, --yes          answer the two confirmations with OK and Yes and the result with OK (the
                     texts are still shown)
      --terminal     use the terminal even when a display is reachable
      --list         list the MIDI endpoints and how discovery pairs them, ask each candidate
                     for its identity (nothing else is sent) and show the answers, then end
      --port NAME    try only the MIDI destinations named NAME (or at the address NAME, as
                     --list shows it: 20:0), paired with their sources
      --image FILE   update from FILE in place of the firmware file the settings name (the
                     settings still give the title)
      --trace FILE   write every MIDI message, each wait's outcome, each discovery candidate
                     and the outcome to FILE ('-' for standard error)
      --all          update every KLT50 that answers, one after another, and print a line
                     for each (updated, or failed and why)
      --wait SECONDS when no KLT50 answers, wait up to SECONDS for one to be connected (Ctrl-C
                     or Cancel ends the wait)
  -h, --help         show this text and end
  -V, --version      show the version and end

Exit status:
  0  the update succeeded (--list: a device answered; --all: every device was updated)
  1  the update failed on a device that was found (--all: on any), or could not start
  2  the command line was not understood
  3  the user cancelled at either confirmation or during the wait, or interrupted the
     program (Ctrl-C, SIGTERM) before the update began
  4  no device was found, or no MIDI client could be created

Every failure is explained in one line on standard error.
)";
}

// KLT50_VERSION is appended to a std::string, so the build must define it as text; the #error
// above stops any build that leaves it out.
std::string VersionText() {
  return std::string("klt50-programmer ") + KLT50_VERSION + "\n";
}
