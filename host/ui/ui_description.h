// The progress window's interface description (a Qt Designer .ui file) read without Qt or any
// system header. Every interface reads a control's ID from its properties here (control_id), so
// that a description means the same on each; the interfaces that build the window with their own
// controls (Win32) read the whole window here too: its name, title and size, the margins and
// spacing of its layout, and its labels and progress bars in order, each with the control ID it
// carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui.h"

namespace host {

// The dynamic properties of a widget that carry its control ID.
constexpr const char* kControlSignatureProperty = "controlSignature";
constexpr const char* kControlNumberProperty = "controlNumber";

// A property's value as the description writes it: the name of the element that holds it
// ("string", "cstring", "number", "uint", "longlong", "ulonglong", ...) and the element's text.
struct PropertyValue {
  std::string_view type;
  std::string_view text;
};

// The control ID that the values of a widget's two properties give; none when either is missing
// or reads as neither form below.
// - The signature: a text ("string", "cstring") of four ASCII characters is those characters, the
//   first in the most significant byte ("VEXA"); any other text is a number, in decimal or after
//   "0x" in hexadecimal ("0x56455841"); a number element holds it in decimal (1447385153). From 0
//   to 0xFFFFFFFF ("number", a signed 32-bit element, up to 0x7FFFFFFF).
// - The number: a number element, or a text in decimal or after "0x" in hexadecimal, that fits a
//   signed 32-bit number.
// Space around a number is allowed; a sign only before decimal digits.
std::optional<ControlId> control_id(std::optional<PropertyValue> signature,
                                    std::optional<PropertyValue> number);

struct UiControl {
  enum class Kind { kLabel, kProgressBar };
  Kind kind = Kind::kLabel;
  std::string name;
  // From the properties kControlSignatureProperty and kControlNumberProperty (control_id).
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

// The most bytes of a description file that is read; a longer file is refused. A description is a
// few kilobytes.
constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

// The window `window_name` of the description `file` in `directory` (description_path), read as
// read_ui_window reads it; none when the file cannot be read whole, is longer than
// kMaxDescriptionBytes, or holds no such window.
std::optional<UiWindow> read_ui_window_file(std::string_view directory, std::string_view file,
                                            std::string_view window_name);

}  // namespace host
