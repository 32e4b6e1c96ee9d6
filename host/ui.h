// The user interface our platform functions stand on: modal alerts, the progress window built from
// an interface description, and the event loop. Backends: Qt 6 Widgets (host/ui/qt_ui.cpp), Win32
// (win32_ui.cpp), the terminal (terminal_ui.cpp), the web page (web_ui.cpp), and a scripted one for
// tests (scripted_ui.cpp).
// What they share lives here and in host/ui/ui_description.h (the description's properties, read
// the same way by every interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class AlertKind : int { kNote = 1, kCaution = 2, kPlain = 3 };
enum class AlertButtons { kOk, kOkCancel, kYesNo };

// Four-character signature, first character in the most significant byte, and a number.
struct ControlId {
  std::uint32_t signature;
  std::int32_t id;

  friend constexpr bool operator==(const ControlId&, const ControlId&) = default;
};

constexpr std::uint32_t four_char_code(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The progress window's controls, as the interface description marks them (the properties
// "controlSignature" and "controlNumber"): the bar, which takes the percentage, and the status
// line, which takes the text.
constexpr ControlId kProgressBarControl{four_char_code("VEXA"), 132};
constexpr ControlId kStatusTextControl{four_char_code("VEXA"), 133};

// The file of the interface description `file` in `directory`: the directory, a separator unless
// it ends with one (or is empty), the file's name and ".ui".
std::string description_path(std::string_view directory, std::string_view file);

// The answer of an alert that ends without a button pressed: closed, or ended by the program's
// request to stop (interrupt), or not shown because the request came first. Its escape button: 2
// (Cancel, No) where the alert offers a choice, 1 (OK) where it does not.
constexpr int escape_answer(AlertButtons buttons) {
  return buttons == AlertButtons::kOk ? 1 : 2;
}

using WindowRef = std::uint32_t;   // 0: none
using ControlRef = std::uint32_t;  // 0: none
using ImageRef = std::uint32_t;    // 0: none

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Shows a modal alert and returns the button pressed: 1 (the default button), 2 (the cancel
  // button) or 0 when no button could be had (end of input, no display). Headline and explanation
  // are bytes of Mac Roman text; the explanation marks line breaks with CR, LF or CR LF.
  virtual int standard_alert(AlertKind kind, std::string_view headline,
                             std::string_view explanation, AlertButtons buttons) = 0;

  // The next alert carries this detailed text (UTF-8), where the interface has room for one; an
  // interface that shows none ignores it.
  virtual void set_alert_detail(std::string_view /*utf8_detail*/) {}

  // Builds the window `window_name` from the interface description `file` in `directory`
  // (description_path); 0 when it cannot be loaded. The window is hidden until show_window.
  virtual WindowRef create_window(std::string_view directory, std::string_view file,
                                  std::string_view window_name) = 0;
  virtual void set_window_title(WindowRef window, std::string_view utf8_title) = 0;
  // Shows the window, makes it the active window and brings it in front of all others.
  virtual void show_window(WindowRef window) = 0;
  virtual void dispose_window(WindowRef window) = 0;
  virtual ControlRef find_control(WindowRef window, ControlId id) = 0;  // 0 when missing
  virtual void set_control_value(ControlRef control, std::int16_t value) = 0;
  virtual void set_control_text(ControlRef control, std::string_view utf8_text) = 0;
  virtual void draw_control(ControlRef control) = 0;  // redraws it now

  // Runs the event loop on the calling (main) thread for `ms` milliseconds; 0 handles what is
  // pending and returns.
  virtual void run_event_loop(std::uint32_t ms) = 0;
  // Runs the event loop as run_event_loop does, but returns as soon as the main thread is woken
  // (host::wake_main_thread); returns whether it was woken. A wake that came before the call ends
  // it at once.
  virtual bool run_event_loop_until_woken(std::uint32_t ms) = 0;
  // From any thread, never blocking or allocating: makes a running run_event_loop_until_woken look
  // at the clock's wake at once. Interfaces whose loop sleeps on the clock need nothing here.
  virtual void wake() {}
  // The program was asked to stop (host::request_interrupt), from a thread other than the main
  // thread and never a real-time one: a modal alert on screen ends as if it got no answer (its
  // escape_answer, or 0 where the interface tells the user that no answer was had).
  virtual void interrupt() {}
  // While `offered`, the window shows a Cancel button (the terminal takes the answer "c"); using
  // it asks the program to stop (host::request_interrupt). Main thread.
  virtual void offer_cancel(WindowRef /*window*/, bool /*offered*/) {}

  // Takes at most one pending event, waiting at most `max_wait_ms` for one, and discards it.
  virtual void wait_next_event(std::uint32_t max_wait_ms) = 0;

  // Decodes the JPEG file at `path`; 0 when it cannot be read or decoded.
  virtual ImageRef load_jpeg(std::string_view path) = 0;
};

}  // namespace host
