// Where the program lives: app_path is the folder that holds it.
#include <cstring>

#include "app/macmain.h"
#include "platform/shell.h"

bool set_app_path_from_program(const char* program_path) {
  app_path[0] = '\0';
  if (program_path == nullptr || program_path[0] == '\0') return false;
  // The directory: everything before the last '/', without trailing slashes of its own. A name
  // without any '/' lies in the current directory.
  const char* last_slash = std::strrchr(program_path, '/');
  const char* directory = last_slash != nullptr ? program_path : ".";
  std::size_t length = last_slash != nullptr ? std::size_t(last_slash - program_path) : 1;
  while (length > 0 && directory[length - 1] == '/') --length;
  // The directory, its "/" and the terminator must fit; a cut path would name another directory.
  if (length + 2 > sizeof app_path) return false;
  std::memcpy(app_path, directory, length);
  app_path[length] = '/';
  app_path[length + 1] = '\0';
  return true;
}
