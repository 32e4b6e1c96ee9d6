// Sending one bootloader command.
#include "update/update.h"

#include "midi/macmidi.h"

void SendCommand(std::uint8_t command, std::uint32_t parameter, const std::uint8_t* data,
                 std::uint32_t count) {
  std::uint8_t frame[wire::kFrameBufferSize];
  const std::uint32_t length = BuildCommandFrame(command, parameter, data, count, frame);
  if (length == 0) return;  // too much data for one frame: nothing goes out
  send_midi_message(frame, static_cast<std::int32_t>(length));
}
