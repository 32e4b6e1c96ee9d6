// What the WinMM service reads and names without the Windows API, so that it is tested on every
// system: the bytes of a short message as WinMM packs it, the device names as endpoints, and what
// two listings of the devices tell of devices coming and going.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/midi/endpoint_pairing.h"

namespace host::winmm {

// The bytes of a short message that WinMM hands over packed in one 32-bit value (MIM_DATA's first
// parameter): the status in the low byte, then up to two data bytes. Returns how many of the three
// bytes the status calls for (1 for a real-time or one-byte system message); 0 for a value whose
// low byte is no status byte (or a SysEx start or end, which come as long data only).
std::size_t short_message_bytes(std::uint32_t packed, std::uint8_t (&bytes)[3]);

// For each device of one direction, in index order, its place among the devices of the same name
// before it. WinMM pairs nothing: the k-th output named N and the k-th input named N are taken for
// the two sides of one device (endpoint_pairing.h).
using host::ordinals_by_name;

// The address of the device at `index` among the outputs (or inputs), named `name`, the
// `ordinal`-th of that name (from 0): "KLT50#1:out 3" (host::paired_address with the index as the
// place).
std::string endpoint_address(const std::string& name, int ordinal, bool output, unsigned index);

// A listing of one direction: each device's name by index, "" for one whose capabilities could not
// be read (no endpoint). WinMM has no identity of a device beyond its index, so a device listed at
// `index` under `name` is still there while the index still holds that name; an index that holds
// another name, or none, holds another device.
using Listing = std::vector<std::string>;
bool still_listed(const Listing& now, std::size_t index, const std::string& name);

// What changed from one listing to the next: the indexes whose device went (named before, and not
// still listed now), and whether a device came (an index named now that did not hold that name).
struct ListingChanges {
  std::vector<std::size_t> gone;  // in index order
  bool added = false;
};
ListingChanges compare_listings(const Listing& before, const Listing& now);

}  // namespace host::winmm
