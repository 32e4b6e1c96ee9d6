// UTF-8 to and from UTF-16 through the Windows API.
#include "host/wide_text.h"

#include <windows.h>

#include <climits>

namespace host {
namespace {

// Converts UTF-8 to UTF-16 with MultiByteToWideChar in two passes: a first call with no buffer
// returns the length needed, and a second fills a string of exactly that length. The two widen
// overloads differ only in the flags they pass, and narrow makes the same two passes the other
// way.
std::wstring convert(std::string_view utf8, DWORD flags, bool& ok) {
  ok = true;
  if (utf8.empty()) return {};
  // The API counts in int, so longer input is refused rather than cut short.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    ok = false;
    return {};
  }
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
  if (needed <= 0) {
    ok = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), needed);
  return wide;
}

}  // namespace

bool widen(std::string_view utf8, std::wstring& wide) {
  bool ok = false;
  // Empty input succeeds with an empty result; with this flag, invalid bytes make the measuring
  // call return 0, which is reported as false.
  wide = convert(utf8, MB_ERR_INVALID_CHARS, ok);
  return ok;
}

std::wstring widen(std::string_view utf8) {
  bool ok = false;
  return convert(utf8, 0, ok);
}

std::string narrow(std::wstring_view wide) {
  const std::size_t end = wide.find(L'\0');
  // The text stops at the first NUL: L"ab\0c" gives "ab".
  if (end != std::wstring_view::npos) wide = wide.substr(0, end);
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

}  // namespace host
