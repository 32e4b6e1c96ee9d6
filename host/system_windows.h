// What system_windows.cpp offers beyond system.h, for its tests: reading a name that a Windows
// function writes into a buffer of the caller's size. Windows only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace host {

// The longest path Windows has, in UTF-16 units with its terminating NUL.
constexpr std::size_t kLongestWindowsPath = 32768;

// The name that `fill(buffer, size)` writes into a buffer of `size` UTF-16 units, as
// GetModuleFileNameW writes the program's path: it returns the name's length when the name fits
// with its NUL, `size` when the name was cut to fit, 0 on a failure. The buffer starts at MAX_PATH
// units and doubles up to kLongestWindowsPath, no further. The name as UTF-8; empty when `fill`
// fails or the name does not fit even then.
std::string read_sized_name(const std::function<std::size_t(wchar_t*, std::size_t)>& fill);

}  // namespace host
