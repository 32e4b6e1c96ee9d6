// UTF-8, the text of the program and its interfaces, to and from UTF-16, the text of the Windows
// API. Windows only: shared by the Windows files of the host layer.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `utf8` as UTF-16; false, with `wide` empty, when it is not valid UTF-8.
bool widen(std::string_view utf8, std::wstring& wide);
// `utf8` as UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// `wide` as UTF-8, up to its first NUL; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

}  // namespace host
