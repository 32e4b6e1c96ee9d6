#include "host/ui/scripted_ui.h"

#include "host/host.h"

namespace host {
namespace {

// This is the only ref that create_window hands out, and find_control answers only for it.
constexpr WindowRef kWindow = 1;
// The progress window's bar and status line, by their control IDs' numbers.
constexpr ControlRef kBar = static_cast<ControlRef>(kProgressBarControl.id);
// These values are 132 for the bar and 133 for the status line. They are nonzero and differ from
// each other, so 0 can still mean a missing control.
constexpr ControlRef kText = static_cast<ControlRef>(kStatusTextControl.id);

}  // namespace

int ScriptedUi::standard_alert(AlertKind kind, std::string_view headline,
                               std::string_view explanation, AlertButtons buttons) {
  // When the queue is empty the answer is 1, the default button.
  int answer = 1;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  // The detail goes into this record and is then cleared, so it applies only to the next alert.
  // on_alert sees the record already stored, with its answer filled in.
  alerts.push_back(
      {kind, std::string(headline), std::string(explanation), buttons, answer, next_detail_});
  next_detail_.clear();
  if (on_alert) on_alert(alerts.back());
  log.push_back("alert " + std::string(headline));
  return answer;
}

void ScriptedUi::set_alert_detail(std::string_view utf8_detail) {
  next_detail_ = std::string(utf8_detail);
}

WindowRef ScriptedUi::create_window(std::string_view, std::string_view file,
                                    std::string_view window_name) {
  log.push_back("create " + std::string(file) + "/" + std::string(window_name));
  // The attempt is logged even when `window_loads` makes it fail.
  if (!window_loads) return 0;
  window_open = true;
  return kWindow;
}

void ScriptedUi::set_window_title(WindowRef, std::string_view utf8_title) {
  window_title = std::string(utf8_title);
  log.push_back("title " + window_title);
}

void ScriptedUi::show_window(WindowRef) {
  log.push_back("show");
}

void ScriptedUi::dispose_window(WindowRef) {
  window_open = false;
  log.push_back("dispose");
}

ControlRef ScriptedUi::find_control(WindowRef window, ControlId id) {
  if (window != kWindow) return 0;
  if (id == kProgressBarControl) return kBar;
  if (id == kStatusTextControl) return kText;
  return 0;
}

void ScriptedUi::set_control_value(ControlRef control, std::int16_t value) {
  // Values sent to any other control, including the status line, are dropped without a log entry.
  if (control != kBar) return;
  bar_value = value;
  bar_values.push_back(value);
  log.push_back("value " + std::to_string(value));
}

void ScriptedUi::set_control_text(ControlRef control, std::string_view utf8_text) {
  if (control != kText) return;
  status_text = std::string(utf8_text);
  log.push_back("text " + status_text);
}

void ScriptedUi::draw_control(ControlRef) {}

void ScriptedUi::run_event_loop(std::uint32_t ms) {
  log.push_back("loop " + std::to_string(ms));
  // An `ms` of 0 is logged but does not wait.
  if (ms > 0) clock().sleep_ms(ms);
}

bool ScriptedUi::run_event_loop_until_woken(std::uint32_t ms) {
  // With 0 ms this is a single check for a pending wake, with no wait and no log entry.
  if (ms == 0) return clock().sleep_until_woken(0);
  // By the clock, so that on a real clock the loop ends on time however long each step took.
  const std::uint64_t end = clock().now_ms() + ms;
  // The loop waits in 1 ms steps and logs each step. On a clock that advances 1 ms per step, `ms`
  // = 3 gives three "loop 1" entries and then false.
  do {
    log.push_back("loop 1");
    if (clock().sleep_until_woken(1)) return true;
  } while (clock().now_ms() < end);
  return false;
}

void ScriptedUi::wait_next_event(std::uint32_t max_wait_ms) {
  log.push_back("event");
  // Each pending event is handed out at once. Once `pending_events` reaches 0, every call waits
  // the full `max_wait_ms`.
  if (pending_events > 0) {
    --pending_events;
    return;
  }
  clock().sleep_ms(max_wait_ms);
}

void ScriptedUi::offer_cancel(WindowRef /*window*/, bool offered) {
  log.push_back(offered ? "cancel offered" : "cancel withdrawn");
}

ImageRef ScriptedUi::load_jpeg(std::string_view path) {
  log.push_back("image " + std::string(path));
  return jpeg_result;
}

}  // namespace host
