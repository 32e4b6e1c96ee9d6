// Bootloader commands: the identity query and sending a command frame.
#include "update/update.h"

#include "midi/macmidi.h"

const std::uint8_t FindDeviceString[wire::kIdentityQueryLength] = {
    0xF0, 0x00, 0x4E, 0x71, 0x00, 0x06, 0x00, 0x00, 0x02, 0x01, 0xF7};

void SendCommand(std::uint8_t command, std::uint32_t parameter, const std::uint8_t* data,
                 std::uint32_t count) {
  std::uint8_t frame[wire::kFrameBufferSize];
  const std::uint32_t length = BuildCommandFrame(command, parameter, data, count, frame);
  if (length == 0) return;  // too much data for one frame: nothing goes out
  send_midi_message(frame, static_cast<std::int32_t>(length));
}
