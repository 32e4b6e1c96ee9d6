// Where the program lives: app_path is the folder that holds it.
#include <cstring>
#include <string_view>

#include "app/macmain.h"
#include "host/system.h"
#include "platform/shell.h"

bool set_app_path_from_program(const char* program_path) {
  app_path[0] = '\0';
  if (program_path == nullptr || program_path[0] == '\0') return false;
  // The directory: everything before the last separator, without trailing separators of its own.
  // A name without any separator lies in the current directory.
  const std::string_view path(program_path);
  std::size_t length = path.size();
  while (length > 0 && !host::is_path_separator(path[length - 1])) --length;
  const bool has_folder = length > 0;
  while (length > 0 && host::is_path_separator(path[length - 1])) --length;
  // A program at the root ("/klt50-programmer") leaves an empty name: its folder is the separator.
  const std::string_view directory = !has_folder ? std::string_view(".") : path.substr(0, length);
  // The directory, its separator and the terminator must fit; a cut path would name another one.
  if (directory.size() + 2 > sizeof app_path) return false;
  std::memcpy(app_path, directory.data(), directory.size());
  app_path[directory.size()] = host::preferred_separator();
  app_path[directory.size() + 1] = '\0';
  return true;
}
