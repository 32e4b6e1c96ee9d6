// The emulator on a raw MIDI device: the device side of a USB MIDI gadget (the gadget's own card,
// "hw:ID,0"), so that the host side of the bus sees the KLT50 as a real USB MIDI interface, made
// by the kernel's USB MIDI class driver.
//
// A byte stream (stream_backend.h) that comes back: when the gadget is unplugged its card goes
// away, the backend closes the device and looks for it again until it is back, and then powers
// the device again with its flash as it was. A device that vanishes (--vanish-after) cannot take
// its endpoints away from the host side: it falls silent; whoever runs it unplugs the gadget.
#pragma once

#include <memory>
#include <string>

#include "tools/emulator/device_host.h"
#include "tools/emulator/stream_backend.h"

namespace klt50 {

// Opens `device` (e.g. "hw:KLT50dev,0") for input and output. Null with `error` set when that
// fails.
std::unique_ptr<StreamBackend> open_rawmidi_backend(const std::string& device, DeviceHost& host,
                                                    std::string& error);

}  // namespace klt50
