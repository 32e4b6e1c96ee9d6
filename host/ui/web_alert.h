// An alert as the page shows it in a modal <dialog>, made without a browser so that it is tested on
// every system: its texts as UTF-8, its icon, and its buttons with the default and the answer that
// Escape gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/ui.h"

namespace host {

struct WebAlert {
  const char* icon =
      "plain";  // "note", "caution" or "plain": the dialog's look, and its screen-reader role
  std::string headline;
  std::string text;    // the explanation, lines separated by "\n"
  std::string detail;  // under a disclosure; empty: none
  // The buttons' texts in the order the dialog shows them, and the answer each gives
  // (UserInterface::standard_alert's 1 and 2).
  struct Button {
    const char* text;  // "OK", "Cancel", "Yes", "No"
    int answer;
  };
  std::vector<Button> buttons;
  int default_answer = 1;  // the button that has the focus, and that Enter presses
  int escape_answer = 1;   // what Escape answers: the cancel button where there is one
};

// The alert's headline and explanation are Mac Roman (the explanation's line breaks CR, LF or
// CR LF, a leading CR dropped), its detail UTF-8. The default button, 1 (OK, Yes), comes last, as
// a page puts its main action; the cancel button (Cancel, No) before it.
WebAlert web_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                   AlertButtons buttons, std::string_view utf8_detail);

}  // namespace host
