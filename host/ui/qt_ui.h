// The user interface on Qt 6 Widgets.
#pragma once

#include <memory>

#include "host/ui.h"

namespace host {

// Whether Qt can show windows here: a platform plugin asked for by QT_QPA_PLATFORM, or an X11 or
// Wayland display that answers. Checked before any Qt object is made, since Qt aborts without one.
bool qt_display_reachable();
// Makes the QApplication and the interface.
std::unique_ptr<UserInterface> make_qt_ui(int& argc, char** argv);

}  // namespace host
