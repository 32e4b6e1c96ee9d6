// The program's side of klt50-win32-snapshots, kept apart from <windows.h>: the platform layer's
// Win32-named functions (MessageBox, GetPrivateProfileString, ...) cannot share a translation unit
// with it.
#include "tests/windows/snapshot_program.h"

#include "app/main.h"
#include "platform/maclib.h"

bool RunProgramFrom(const std::string& folder) {
  copy_text(app_path, sizeof app_path, folder.c_str());
  copy_text(app_title, sizeof app_title, kProgramTitle);
  return RunApplication();
}
