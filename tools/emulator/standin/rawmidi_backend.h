// The emulator's raw MIDI backend when the build has no ALSA (KLT50_ALSA off). The build puts this
// file on the emulator's include path as "tools/emulator/rawmidi_backend.h", ahead of the real
// one: opening always fails, and --rawmidi says why.
#pragma once

#include <memory>
#include <string>

#include "tools/emulator/device_host.h"

namespace klt50 {

class RawmidiBackend {
 public:
  static std::unique_ptr<RawmidiBackend> open(const std::string& /*device*/, DeviceHost& /*host*/,
                                              std::string& error) {
    error = "raw MIDI: this emulator was built without ALSA";
    return nullptr;
  }

  void start() {}
  void stop() {}
  bool plugged() const { return false; }
  int replugs() const { return 0; }
};

}  // namespace klt50
