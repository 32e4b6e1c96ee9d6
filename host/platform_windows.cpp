// The host layer's start-up on Windows: the steady clock (woken through a Win32 event), the Win32
// interface or the terminal on the console, and WinMM.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "host/installed_platform.h"
#include "host/midi/winmm/winmm_service.h"
#include "host/platform.h"
#include "host/ui/alerts_elsewhere.h"
#include "host/ui/terminal_ui.h"
#include "host/ui/win32_ui.h"

namespace host {
namespace {

// Whether the console was made for this program alone (it was started from Explorer or the Start
// menu, not from a shell): then nobody reads it, and its window only stands in the way of ours.
bool console_is_ours_alone() {
  DWORD processes[2] = {};
  return GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

std::unique_ptr<Platform> start_platform(int& /*argc*/, char** /*argv*/,
                                         const PlatformOptions& options) {
  std::unique_ptr<UserInterface> ui;
  if (!options.terminal) {
    ui = make_win32_ui();
    if (options.answer_first) {
      ui = std::make_unique<AlertsElsewhere>(std::move(ui), make_terminal_ui(stdin, stdout, true));
    } else if (console_is_ours_alone()) {
      FreeConsole();
    }
  }
  if (!ui) ui = make_terminal_ui(stdin, stdout, options.answer_first);

  std::vector<std::unique_ptr<MidiService>> services;
  services.push_back(open_winmm_service());
  return std::make_unique<InstalledPlatform>(std::move(ui), std::move(services));
}

}  // namespace host
