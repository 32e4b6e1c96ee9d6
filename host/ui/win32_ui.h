// The user interface on Win32: alerts as message boxes, the progress window as a native window with
// a status line and a progress bar (common controls), and the thread's message loop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/ui.h"

namespace host {

std::unique_ptr<UserInterface> make_win32_ui();

// One alert as MessageBoxW takes it: the headline as the caption, the explanation as the text with
// the detail (when there is one) after a blank line, and the style flags: the icon (information for
// a note, warning for a caution, none for a plain alert), the buttons, the first one the default,
// the box in front and the program's windows disabled while it is up.
struct Win32Alert {
  std::wstring caption;
  std::wstring text;
  unsigned flags = 0;
};
Win32Alert win32_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                       AlertButtons buttons, std::string_view utf8_detail);
// The button MessageBoxW's result stands for: 1 for OK and Yes, 2 for Cancel and No, 0 for none
// (the box could not be shown).
int win32_alert_button(int message_box_result);

}  // namespace host
