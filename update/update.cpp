// Bootloader commands, the descrambler and the image checksum.
#include "update/update.h"

#include "midi/macmidi.h"

const std::uint8_t FindDeviceString[wire::kIdentityQueryLength] = {0xF0, 0x00, 0x4E, 0x71, 0x00, 0x06,
                                                                   0x00, 0x00, 0x02, 0x01, 0xF7};
