// See winmm_mapping.h.
#include "host/midi/winmm/winmm_mapping.h"

#include <algorithm>

namespace host::winmm {
namespace {

constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSysexEnd = 0xF7;
constexpr std::uint8_t kSystemMessages = 0xF0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kTimeCodeQuarterFrame = 0xF1;
constexpr std::uint8_t kSongPosition = 0xF2;
constexpr std::uint8_t kSongSelect = 0xF3;
constexpr unsigned kBitsPerByte = 8;

}  // namespace

// The low byte of `packed` lands in bytes[0]. For example, 0x00403C90 gives 90 3C 40, a note-on on
// channel 0, and returns 3. All three bytes are always written, whatever the count.
std::size_t short_message_bytes(std::uint32_t packed, std::uint8_t (&bytes)[3]) {
  for (std::size_t i = 0; i < 3; ++i) {
    bytes[i] = static_cast<std::uint8_t>(packed >> (kBitsPerByte * i));
  }
  const std::uint8_t status = bytes[0];
  if ((status & kStatusBit) == 0 || status == kSysexStart || status == kSysexEnd) return 0;
  if (status < kSystemMessages) {
    // Masking off the channel nibble picks the kind. For example, 0xC5 masks to 0xC0 (program
    // change), which has two bytes.
    const std::uint8_t kind = status & kSystemMessages;
    return kind == kProgramChange || kind == kChannelPressure ? 2 : 3;
  }
  switch (status) {
    case kTimeCodeQuarterFrame:
    case kSongSelect:
      return 2;
    case kSongPosition:
      return 3;
    default:
      return 1;  // tune request, real-time messages, and the undefined ones
  }
}

bool still_listed(const Listing& now, std::size_t index, const std::string& name) {
  // An empty name never matches, so a device whose capabilities could not be read never counts as
  // still listed.
  return index < now.size() && !name.empty() && now[index] == name;
}

ListingChanges compare_listings(const Listing& before, const Listing& now) {
  ListingChanges changes;
  // Runs to the longer listing, so an index missing from either side counts as unnamed there.
  for (std::size_t index = 0; index < std::max(before.size(), now.size()); ++index) {
    const bool was = index < before.size() && !before[index].empty();
    const bool is = index < now.size() && !now[index].empty();
    const bool kept = was && still_listed(now, index, before[index]);
    if (was && !kept) changes.gone.push_back(index);
    // For example, "A" at index 2 before and "B" there now: index 2 is gone and added is set.
    if (is && !kept) changes.added = true;
  }
  return changes;
}

std::string endpoint_address(const std::string& name, int ordinal, bool output, unsigned index) {
  return paired_address(name, ordinal, output, std::to_string(index));
}

}  // namespace host::winmm
