// The user interface on a terminal, for machines without a display.
#pragma once

#include <cstdio>
#include <memory>

#include "host/ui.h"

namespace host {

// Alerts are printed to `out` and answered from `in` (with `answer_first`, answered at once with
// their first button, OK or Yes, and the answer printed); the progress window is one line redrawn
// in place when `out` is a terminal, plain lines otherwise. An alert that gets no answer (the input
// ended, the output is closed, or input that is not a terminal gave three answers in a row that
// are none of the buttons) returns 0 and says so on standard error.
std::unique_ptr<UserInterface> make_terminal_ui(std::FILE* in, std::FILE* out,
                                                bool answer_first = false);

}  // namespace host
