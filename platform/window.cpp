// Window and image helpers: the window title, the drawing port and JPEG images beside the program.
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/system.h"
#include "platform/maclib.h"
#include "platform/shell.h"

namespace {

constexpr std::size_t kNameSize = 256;

// True when `name` stays inside the directory it is looked up in: not absolute (nor on another
// drive), and no ".." component between the system's separators.
bool stays_inside(std::string_view name) {
  if (name.empty() || host::is_absolute_path(name)) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !host::is_path_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

void SetWindowText(WindowRef window, const char* text) {
  host::ui().set_window_title(window, mac_roman_to_utf8(text != nullptr ? text : ""));
}

// The window is its own drawing port.
GrafPtr GetDC(WindowRef window) {
  return window;
}

void ReleaseDC(WindowRef /*window*/, GrafPtr /*port*/) {}

CGImageRef LoadImage(const char* path) {
  // Only files of the program's own directory: the path must begin with it, and the rest must not
  // lead out of it.
  const std::size_t directory_length = strnlen(app_path, sizeof app_path);
  if (path == nullptr || directory_length == 0 || directory_length == sizeof app_path ||
      std::strncmp(path, app_path, directory_length) != 0) {
    return 0;
  }
  char name[kNameSize];
  copy_text(name, sizeof name, path + directory_length);
  if (!stays_inside(name)) return 0;
  return host::ui().load_jpeg(std::string(app_path, directory_length) + name);
}
