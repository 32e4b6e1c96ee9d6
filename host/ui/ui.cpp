// What every user interface shares (host/ui.h).
#include "host/ui.h"

#include "host/system.h"

namespace host {
namespace {

constexpr std::string_view kDescriptionSuffix = ".ui";

}  // namespace

std::string description_path(std::string_view directory, std::string_view file) {
  std::string path(directory);
  if (!path.empty() && !is_path_separator(path.back())) path += preferred_separator();
  path += file;
  path += kDescriptionSuffix;
  return path;
}

}  // namespace host
