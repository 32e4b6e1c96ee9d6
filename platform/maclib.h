// The platform layer: classic Win32-named functions over our host layer (settings files, alerts,
// timing, window helpers), plus the Mac Roman text conversion the program's byte strings use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/ui.h"

using WindowRef = host::WindowRef;
using GrafPtr = host::WindowRef;  // a window's drawing port is the window itself here
using CGImageRef = host::ImageRef;

// ---- Fixed text buffers ----
// Copies `text` into a buffer of `size` bytes (terminator included), cutting what does not fit.
// Returns false when it had to cut.
bool copy_text(char* buffer, std::size_t size, const char* text);
// Appends `text` to the NUL-terminated text in `buffer`, cutting what does not fit. Returns false
// when it had to cut.
bool append_text(char* buffer, std::size_t size, const char* text);

// ---- Settings files ----
int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                            char* result, int size, const char* fileName);
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                         const char* fileName);

// ---- Message box ----
// Flags.
constexpr std::uint32_t MB_OK = 0x00;
constexpr std::uint32_t MB_OKCANCEL = 0x01;
constexpr std::uint32_t MB_YESNO = 0x04;
constexpr std::uint32_t MB_ICONHAND = 0x10;         // caution
constexpr std::uint32_t MB_ICONQUESTION = 0x20;     // caution, when 0x10 and 0x40 are clear
constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;  // caution
constexpr std::uint32_t MB_ICONASTERISK = 0x40;     // note
// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBox(WindowRef window, const char* text, const char* caption, std::uint32_t flags);

// ---- Timing ----
void Sleep(int milliseconds);
std::uint32_t GetTickCount();

// ---- Window and image helpers ----
void SetWindowText(WindowRef window, const char* text);
GrafPtr GetDC(WindowRef window);
void ReleaseDC(WindowRef window, GrafPtr port);
CGImageRef LoadImage(const char* path);

// ---- Mac Roman text ----
// Bytes of Mac Roman text as UTF-8.
std::string mac_roman_to_utf8(std::string_view mac_roman);
// UTF-8 text as Mac Roman into `out` (capacity `size`, terminator included). False, with `out`
// holding the empty string, when the text is not valid UTF-8, has a character that Mac Roman
// lacks, or does not fit.
bool utf8_to_mac_roman(std::string_view utf8, char* out, std::size_t size);
