// The command line of klt50-emulator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/emulator/klt50_device.h"

namespace klt50 {

struct EmulatorOptions {
  bool jack = false;  // --jack given
  bool alsa = false;  // --alsa given; with neither, every service that is there
  // --rawmidi DEVICE: on that raw MIDI device alone (the device side of a USB MIDI gadget)
  std::optional<std::string> rawmidi;
  // --stdio: on standard input and output alone, raw MIDI bytes both ways; what the emulator says
  // goes to standard error
  bool stdio = false;
  std::optional<std::string> server;  // --server NAME; otherwise libjack's own choice
  std::string jack_name = "KLT50";    // --name NAME: the JACK client's name
  bool prompt = false;                // --prompt: JACK replies in the cycle of their message
  std::optional<std::string> flash_out;
  bool help = false;
  DeviceOptions device;
};

// Parses the arguments after the program name. On a mistake returns false with a message that
// names the option.
bool parse_emulator_options(const std::vector<std::string>& args, EmulatorOptions& options,
                            std::string& error);

// The --help text.
std::string emulator_usage();

}  // namespace klt50
