/*
 * Serves the emulated device through the host's virtual endpoints, which call receive() with bytes
 * that may be split anywhere. A mutex guards the device and the assembler, so snapshot() can copy
 * the device while messages arrive. Once the device has vanished, the output is told so once and
 * later input is ignored.
 */
#include "tools/emulator/virtual_klt50.h"

#include <utility>

namespace klt50 {

VirtualKlt50::VirtualKlt50(DeviceOptions options) : device_(std::move(options)) {}

host::VirtualEndpoints VirtualKlt50::endpoints(const std::string& name) {
  return host::VirtualEndpoints{name, name, this};
}

Klt50Device VirtualKlt50::snapshot() const {
  const std::lock_guard lock(mutex_);
  return device_;
}

void VirtualKlt50::receive(const std::uint8_t* data, std::size_t length, host::VirtualOutput& out) {
  const std::lock_guard lock(mutex_);
  // After the vanish has been signalled, input is neither assembled nor answered.
  if (vanish_sent_) return;
  assembler_.feed(data, length, [&](const std::uint8_t* message, std::size_t size) {
    if (device_.vanished()) return;
    for (Reply& reply : device_.on_message(message, size)) {
      out.send(std::move(reply.bytes), reply.delay_ms, device_.options().packet_size);
    }
  });
  // Checked after every batch, so the vanish is reported by the same call that caused it.
  if (device_.vanished()) {
    vanish_sent_ = true;
    out.vanish();
  }
}

}  // namespace klt50
