// The windows and the event loop of one interface, the alerts of another: the progress window of a
// graphical interface with alerts answered on the terminal (--yes).
#pragma once

#include <memory>
#include <utility>

#include "host/ui.h"

namespace host {

// Sends each window, control, event-loop, wake, cancel and image call to `windows_`, and sends the
// alert calls to `alerts_`. Only interrupt reaches both. The methods dereference both members
// without checking, so neither may be null.
class AlertsElsewhere final : public UserInterface {
 public:
  AlertsElsewhere(std::unique_ptr<UserInterface> windows, std::unique_ptr<UserInterface> alerts)
      : windows_(std::move(windows)), alerts_(std::move(alerts)) {}

  // The alert is shown by the same interface that took the detail in set_alert_detail, so that
  // detail lands on this alert.
  int standard_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                     AlertButtons buttons) override {
    return alerts_->standard_alert(kind, headline, explanation, buttons);
  }
  void set_alert_detail(std::string_view detail) override { alerts_->set_alert_detail(detail); }
  WindowRef create_window(std::string_view directory, std::string_view file,
                          std::string_view window_name) override {
    return windows_->create_window(directory, file, window_name);
  }
  void set_window_title(WindowRef window, std::string_view title) override {
    windows_->set_window_title(window, title);
  }
  void show_window(WindowRef window) override { windows_->show_window(window); }
  void dispose_window(WindowRef window) override { windows_->dispose_window(window); }
  ControlRef find_control(WindowRef window, ControlId id) override {
    return windows_->find_control(window, id);
  }
  void set_control_value(ControlRef control, std::int16_t value) override {
    windows_->set_control_value(control, value);
  }
  void set_control_text(ControlRef control, std::string_view text) override {
    windows_->set_control_text(control, text);
  }
  void draw_control(ControlRef control) override { windows_->draw_control(control); }
  void run_event_loop(std::uint32_t ms) override { windows_->run_event_loop(ms); }
  // The wake must reach the interface whose loop is waiting, which is `windows_`. Waking `alerts_`
  // would leave this wait sleeping until its time runs out.
  bool run_event_loop_until_woken(std::uint32_t ms) override {
    return windows_->run_event_loop_until_woken(ms);
  }
  void wake() override { windows_->wake(); }
  // A stop request has to end a modal alert shown by `alerts_` with its escape answer. It also has
  // to reach whatever `windows_` does on an interrupt. The two calls are independent of each
  // other.
  void interrupt() override {
    windows_->interrupt();
    alerts_->interrupt();
  }
  void offer_cancel(WindowRef window, bool offered) override {
    windows_->offer_cancel(window, offered);
  }
  void wait_next_event(std::uint32_t max_wait_ms) override {
    windows_->wait_next_event(max_wait_ms);
  }
  ImageRef load_jpeg(std::string_view path) override { return windows_->load_jpeg(path); }

 private:
  // Owns the interface that shows the windows and runs the event loop.
  std::unique_ptr<UserInterface> windows_;
  // Owns the interface that answers alerts, such as the terminal one.
  std::unique_ptr<UserInterface> alerts_;
};

}  // namespace host
