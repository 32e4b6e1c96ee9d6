// The emulator's JACK backend when the build has no JACK (KLT50_JACK off). The build puts this
// file on the emulator's include path as "tools/emulator/jack_backend.h", ahead of the real one:
// opening always fails, so the emulator registers on the ALSA sequencer alone, and --jack says why
// it cannot register on JACK.
#pragma once

#include <memory>
#include <string>

#include "tools/emulator/device_host.h"

namespace klt50 {

class JackBackend {
 public:
  static std::unique_ptr<JackBackend> open(const char* /*server*/, const std::string& /*name*/,
                                           DeviceHost& /*host*/, bool /*prompt*/,
                                           std::string& error) {
    error = "JACK: this emulator was built without JACK";
    return nullptr;
  }

  bool start(std::string& error) {
    error = "JACK: this emulator was built without JACK";
    return false;
  }
  void close() {}
  bool server_gone() const { return false; }
  bool abandoned() const { return false; }
};

}  // namespace klt50
