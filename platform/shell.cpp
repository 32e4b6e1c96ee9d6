// The state the application shell shares with the layers below it, the one-line error alert and
// the settings file.
#include "platform/shell.h"

#include "host/system.h"
#include "platform/maclib.h"
#include "platform/report.h"

char app_path[kTextBufferSize];
char app_title[kTextBufferSize] = "KLT50 Programmer";
char bin_filename[kTextBufferSize];
char image_override[kTextBufferSize];

namespace {

constexpr const char* kSettingsSection = "KLT50";
constexpr const char* kBinfileKey = "binfile";
constexpr const char* kTitleKey = "title";
constexpr const char* kDefaultBinfile = "";
constexpr const char* kSettingsExtension = ".ini";
// What the reader is told each value may take; the buffers are larger.
constexpr int kSettingsValueCapacity = 128;

}  // namespace

void show_error(const char* title, const char* message) {
  MessageBox(0, message, title, MB_ICONEXCLAMATION);
}

bool settings_path_for(const char* title, char (&path)[kTextBufferSize]) {
  const bool fits = copy_text(path, sizeof path, app_path) &&
                    append_text(path, sizeof path, title) &&
                    append_text(path, sizeof path, kSettingsExtension);
  if (!fits) path[0] = '\0';
  return fits;
}

bool read_settings_file(const char* path) {
  char binfile[kTextBufferSize];
  // Not found is said; a file that cannot be read is read as the reader reads it (defaults).
  if (path != nullptr && path[0] != '\0' && !host::file_exists(path)) {
    ReportNote("settings file %s is missing: the title becomes \"%s\"%s", path, kDefaultTitle,
               image_override[0] == '\0' ? " and no firmware file is named" : "");
  } else if (path == nullptr || path[0] == '\0') {
    ReportNote("the settings file's path does not fit in %zu bytes: the title becomes \"%s\"",
               kTextBufferSize - 1, kDefaultTitle);
  }
  if (path != nullptr && path[0] != '\0') {
    GetPrivateProfileString(kSettingsSection, kBinfileKey, kDefaultBinfile, binfile,
                            kSettingsValueCapacity, path);
    GetPrivateProfileString(kSettingsSection, kTitleKey, kDefaultTitle, app_title,
                            kSettingsValueCapacity, path);
  } else {
    copy_text(binfile, sizeof binfile, kDefaultBinfile);
    copy_text(app_title, sizeof app_title, kDefaultTitle);
  }
  const char* folder = image_override[0] != '\0' ? "" : app_path;
  const char* file = image_override[0] != '\0' ? image_override : binfile;
  if (!copy_text(bin_filename, sizeof bin_filename, folder) ||
      !append_text(bin_filename, sizeof bin_filename, file)) {
    bin_filename[0] = '\0';
    return false;
  }
  return true;
}
