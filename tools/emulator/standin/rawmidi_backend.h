// The emulator's raw MIDI backend when the build has no ALSA (KLT50_ALSA off). The build puts this
// file on the emulator's include path as "tools/emulator/rawmidi_backend.h", ahead of the real
// one: opening always fails, and --rawmidi says why.
#pragma once

#include <memory>
#include <string>

#include "tools/emulator/device_host.h"
#include "tools/emulator/stream_backend.h"

namespace klt50 {

inline std::unique_ptr<StreamBackend> open_rawmidi_backend(const std::string& /*device*/,
                                                           DeviceHost& /*host*/,
                                                           std::string& error) {
  error = "raw MIDI: this emulator was built without ALSA";
  return nullptr;
}

}  // namespace klt50
