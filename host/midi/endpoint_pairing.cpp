// See endpoint_pairing.h.
#include "host/midi/endpoint_pairing.h"

#include <algorithm>

namespace host {

// The count for each entry is taken over the names before it, which makes the work quadratic in
// the number of endpoints. For example, {"A","B","A"} gives {0,0,1}.
std::vector<int> ordinals_by_name(const std::vector<std::string>& names) {
  std::vector<int> ordinals;
  ordinals.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ordinals.push_back(static_cast<int>(
        std::count(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i])));
  }
  return ordinals;
}

std::string paired_address(std::string_view name, int ordinal, bool output,
                           std::string_view place) {
  std::string address(name);
  std::replace(address.begin(), address.end(), ':', '_');
  // Every ':' of the name was already turned into '_', so the ':' added here is the first in the
  // address. For example, name "X:Y", ordinal 0, output, place "3" gives "X_Y#1:out 3".
  address += '#' + std::to_string(ordinal + 1) + (output ? ":out " : ":in ");
  address += place;
  return address;
}

}  // namespace host
