// Addresses for MIDI services whose endpoints carry no mark of the device they belong to (WinMM's
// device indexes, Web MIDI's port ids): the k-th output of a name and the k-th input of that name
// are taken for the two sides of one device, the order in which a driver lists both sides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// For each endpoint of one direction, in the service's order, its place among the endpoints of the
// same name before it (0 for the first "KLT50", 1 for the second, ...).
std::vector<int> ordinals_by_name(const std::vector<std::string>& names);

// The address of an output (or input) named `name`, the `ordinal`-th of that name (from 0), which
// the service tells apart from every other endpoint of its direction by `place` (WinMM: the device
// index; Web MIDI: the port's id): "KLT50#1:out 3". The part before the ':' (the name with any ':'
// of its own as '_', and its place among the endpoints of that name, from 1) is the same for the
// output and the input of one device, which pairs them; the part after it, the direction and the
// place, tells the endpoints of one device, and two devices of one name, apart.
std::string paired_address(std::string_view name, int ordinal, bool output, std::string_view place);

}  // namespace host
