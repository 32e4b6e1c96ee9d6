// Mac Roman, the encoding of the program's byte strings (alert texts, window titles, endpoint
// names), to and from UTF-8, the encoding our interfaces and MIDI services speak.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Returns the bytes of Mac Roman text as UTF-8.
std::string mac_roman_to_utf8(std::string_view mac_roman);
// Puts UTF-8 text as Mac Roman into `out` (capacity `size`, terminator included). Returns false,
// with `out` holding the empty string, when the text is not valid UTF-8, has a character that Mac
// Roman lacks, or does not fit.
bool utf8_to_mac_roman(std::string_view utf8, char* out, std::size_t size);

}  // namespace host
