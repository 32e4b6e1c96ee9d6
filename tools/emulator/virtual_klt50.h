// The virtual KLT50 on the in-process virtual MIDI service: a Klt50Device behind one destination
// and one source of the same name. Replies go out with the device's delays and packet size; a
// device that vanishes takes its endpoints with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/midi/virtual/virtual_midi.h"
#include "tools/emulator/klt50_device.h"
#include "tools/emulator/sysex_assembler.h"

namespace klt50 {

class VirtualKlt50 final : public host::VirtualDevice {
 public:
  explicit VirtualKlt50(DeviceOptions options = {});

  // The endpoints to add to the service: destination and source both named `name`.
  host::VirtualEndpoints endpoints(const std::string& name = "KLT50");

  // A copy of the device as it stands (safe while the service is delivering).
  Klt50Device snapshot() const;

  // host::VirtualDevice, on the service's thread. Sends may split messages anywhere; every
  // complete message is handed to the device.
  void receive(const std::uint8_t* data, std::size_t length, host::VirtualOutput& out) override;

 private:
  mutable std::mutex mutex_;
  Klt50Device device_;
  SysexAssembler assembler_;
  bool vanish_sent_ = false;
};

}  // namespace klt50
