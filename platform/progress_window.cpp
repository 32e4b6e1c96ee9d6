// The progress window (title, bar and status line, built from the interface description "main"
// beside the program) and the event pump the update calls between blocks.
#include "platform/progress_window.h"

#include <cstdint>

#include "host/host.h"
#include "platform/report.h"
#include "platform/shell.h"

WindowRef fhwnd = 0;

namespace {

constexpr const char* kInterfaceFile = "main";
constexpr const char* kWindowName = "MainWindow";

// The event pump waits at most one tick of the classic 60 Hz event clock for an event.
constexpr std::uint32_t kTicksPerSecond = 60;
constexpr std::uint32_t kOneTickMs = 1000 / kTicksPerSecond;

// The window that is open now; 0 before it is created, after it is closed, and when its
// description could not be loaded. fhwnd keeps its value after closing, so every window call
// checks against this instead, and never reaches a window that is gone.
WindowRef open_window = 0;

// What the update is for (set_progress_label), and the status line with it.
char progress_label[kTextBufferSize] = "";
constexpr const char* kLabelSeparator = ": ";

bool progress_window_open() {
  return open_window != 0 && fhwnd == open_window;
}

}  // namespace

void create_progress_window() {
  close_progress_window();  // one window at a time
  fhwnd = host::ui().create_window(app_path, kInterfaceFile, kWindowName);
  open_window = fhwnd;
  if (!progress_window_open()) {
    ReportNote("the progress window cannot be shown: %s cannot be loaded; the update goes on",
               host::description_path(app_path, kInterfaceFile).c_str());
    return;
  }
  SetWindowText(fhwnd, app_title);
  host::ui().show_window(fhwnd);
}

void update_progress_window(int percent, const char* text) {
  if (!progress_window_open()) return;
  host::UserInterface& ui = host::ui();
  // Cut to 16 bits, as the control takes it; the bar's own range limits what is shown.
  if (const host::ControlRef bar = ui.find_control(fhwnd, kProgressBarControl)) {
    ui.set_control_value(bar, static_cast<std::int16_t>(percent));
    ui.draw_control(bar);
  }
  if (const host::ControlRef status = ui.find_control(fhwnd, kStatusTextControl)) {
    char labelled[2 * kTextBufferSize];
    copy_text(labelled, sizeof labelled, progress_label);
    if (progress_label[0] != '\0') append_text(labelled, sizeof labelled, kLabelSeparator);
    append_text(labelled, sizeof labelled, text != nullptr ? text : "");
    ui.set_control_text(status, mac_roman_to_utf8(labelled));
    ui.draw_control(status);
  }
}

void offer_progress_cancel(bool offered) {
  if (!progress_window_open()) return;
  host::ui().offer_cancel(fhwnd, offered);
}

void set_progress_label(const char* label) {
  copy_text(progress_label, sizeof progress_label, label != nullptr ? label : "");
}

void close_progress_window() {
  if (!progress_window_open()) return;
  host::ui().dispose_window(fhwnd);
  open_window = 0;
}

void check_os_messages() {
  host::ui().wait_next_event(kOneTickMs);
}

void ResetProgressWindow() {
  fhwnd = 0;
  open_window = 0;
  progress_label[0] = '\0';
}
