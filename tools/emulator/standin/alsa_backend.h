// The emulator's ALSA sequencer backend when the build has no ALSA (KLT50_ALSA off). The build
// puts this file on the emulator's include path as "tools/emulator/alsa_backend.h", ahead of the
// real one: opening always fails, so the emulator registers on JACK alone, and --alsa says why it
// cannot register on the sequencer.
#pragma once

#include <memory>
#include <string>

#include "tools/emulator/device_host.h"

namespace klt50 {

class AlsaBackend {
 public:
  // True, so that the emulator asks open(), whose error tells what is missing.
  static bool available() { return true; }
  static std::unique_ptr<AlsaBackend> open(DeviceHost& /*host*/, std::string& error) {
    error = "ALSA: this emulator was built without the ALSA sequencer";
    return nullptr;
  }

  void start() {}
  void stop() {}
};

}  // namespace klt50
