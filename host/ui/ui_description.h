// The progress window's interface description (a Qt Designer .ui file) read without Qt, for the
// interfaces that build the window with their own controls (Win32): the window's name, title and
// size, the margins and spacing of its layout, and its labels and progress bars in order, each
// with the control ID it carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui.h"

namespace host {

struct UiControl {
  enum class Kind { kLabel, kProgressBar };
  Kind kind = Kind::kLabel;
  std::string name;
  // The dynamic properties "controlSignature" (four characters, or a number) and "controlNumber";
  // none when either is missing or malformed.
  std::optional<ControlId> id;
  std::string text;  // labels
  int minimum = 0;   // progress bars
  int maximum = 100;
  int value = 0;
};

struct UiWindow {
  std::string name;
  std::string title;
  int width = 0;  // from "geometry", else "minimumSize"; 0 when neither is given
  int height = 0;
  // The window's layout, with Qt's defaults for a top-level layout.
  int left_margin = 11;
  int top_margin = 11;
  int right_margin = 11;
  int bottom_margin = 11;
  int spacing = 6;
  // Labels and progress bars anywhere inside the window, in the order of the description; other
  // widgets are left out.
  std::vector<UiControl> controls;
};

// The widget named `window_name` in the description `xml`; none when the text is not well-formed
// XML or holds no such widget.
std::optional<UiWindow> read_ui_window(std::string_view xml, std::string_view window_name);

}  // namespace host
