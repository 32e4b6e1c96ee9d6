// The platform layer: classic Win32-named functions over our host layer (settings files, alerts,
// timing, window helpers), the fixed text buffers, and the Mac Roman text the byte strings use.
// What the application shell shares with the layers below it is platform/shell.h's; the progress
// window is platform/progress_window.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/mac_roman.h"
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
// Puts the value of `key` in `section` of the ini file `fileName` into `result` (capacity `size`,
// cut to fit), or `defaultValue` when the file, the section or the key is missing; the last
// matching line wins. Returns 0 always. Raises no alert.
int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                            char* result, int size, const char* fileName);
// Returns the value as GetPrivateProfileString finds it, read as a decimal integer (0 when it is
// not one), or `defaultValue` when the file or the key is missing.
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

// Shows a modal alert (caption as headline, text filtered as explanation) and returns the button
// pressed as IDOK, IDCANCEL, IDYES or IDNO. This is the one place alerts are raised.
int MessageBox(WindowRef window, const char* text, const char* caption, std::uint32_t flags);
// Gives the next MessageBox a detailed text (Mac Roman), shown where the interface has room for
// one (Qt's "Show Details"); empty or null for none.
void MessageBoxDetail(const char* detail);

// ---- Timing ----
// Runs the event loop for `milliseconds` (negative: 0) and returns.
void Sleep(int milliseconds);
// Runs the event loop as Sleep does, for at most `milliseconds`, but returns as soon as the MIDI
// side wakes the main thread (a reply complete, a send gone out).
void SleepUntilWoken(std::uint32_t milliseconds);
// Returns milliseconds on a monotonic clock, cut to 32 bits (wraps after about 49.7 days).
std::uint32_t GetTickCount();

// ---- Window and image helpers ----
// Sets the window's title from Mac Roman text.
void SetWindowText(WindowRef window, const char* text);
// Returns the window's drawing port (the window itself).
GrafPtr GetDC(WindowRef window);
void ReleaseDC(WindowRef window, GrafPtr port);
// Returns the JPEG image at `path`, which must lie inside app_path's folder; 0 otherwise.
CGImageRef LoadImage(const char* path);

// ---- Mac Roman text ----
// The program's byte strings are Mac Roman; the conversion lives with our interfaces, which need
// it too.
using host::mac_roman_to_utf8;
using host::utf8_to_mac_roman;
