// A user interface for tests: records every alert and window operation, answers alerts from a
// script, and lets time pass on the installed clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/ui.h"

namespace host {

class ScriptedUi final : public UserInterface {
 public:
  struct AlertRecord {
    AlertKind kind;
    std::string headline;     // bytes as passed
    std::string explanation;  // bytes as passed
    AlertButtons buttons;
    int answer;          // the button returned
    std::string detail;  // the detailed text given for it
  };
  // One entry per operation, e.g. "create main/MainWindow", "title Vexa Firmware Update",
  // "value 25", "text Erasing Firmware...", "show", "dispose", "loop 100", "event".
  std::vector<std::string> log;
  std::vector<AlertRecord> alerts;
  // Answers for the next alerts, in order; once used up, every alert is answered with 1.
  std::deque<int> answers;
  // Events waiting for wait_next_event; each call takes one.
  int pending_events = 0;
  // What create_window returns (0 simulates a missing interface description).
  bool window_loads = true;
  // Latest values shown in the progress window.
  std::string window_title;
  int bar_value = -1;
  std::string status_text;
  bool window_open = false;
  // Every value given to the bar, in order.
  std::vector<int> bar_values;
  // Called with each alert as it is shown, before it is answered.
  std::function<void(const AlertRecord&)> on_alert;
  // What load_jpeg returns (0: no image).
  ImageRef jpeg_result = 0;

  int standard_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                     AlertButtons buttons) override;
  void set_alert_detail(std::string_view utf8_detail) override;
  WindowRef create_window(std::string_view directory, std::string_view file,
                          std::string_view window_name) override;
  void set_window_title(WindowRef window, std::string_view utf8_title) override;
  void show_window(WindowRef window) override;
  void dispose_window(WindowRef window) override;
  ControlRef find_control(WindowRef window, ControlId id) override;
  void set_control_value(ControlRef control, std::int16_t value) override;
  void set_control_text(ControlRef control, std::string_view utf8_text) override;
  void draw_control(ControlRef control) override;
  void run_event_loop(std::uint32_t ms) override;  // sleeps on host::clock()
  // A "loop 1" for each millisecond that passes before the wake.
  bool run_event_loop_until_woken(std::uint32_t ms) override;
  void wait_next_event(std::uint32_t max_wait_ms) override;    // sleeps only when none is pending
  void offer_cancel(WindowRef window, bool offered) override;  // "cancel offered", "... withdrawn"
  ImageRef load_jpeg(std::string_view path) override;

 private:
  std::string next_detail_;
};

}  // namespace host
