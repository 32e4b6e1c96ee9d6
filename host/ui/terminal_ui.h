// The user interface on a terminal, for machines without a display.
#pragma once

#include <cstdio>
#include <memory>

#include "host/ui.h"

namespace host {

// Alerts are printed to `out` and answered from `in`; the progress window is one line redrawn in
// place when `out` is a terminal, plain lines otherwise.
std::unique_ptr<UserInterface> make_terminal_ui(std::FILE* in, std::FILE* out);

}  // namespace host
