// The user interface in a web page. The page's side of every call is `Module.klt50.ui`
// (web/page_ui.js), which draws into the page's document.
//
// An alert is a modal <dialog> (web_alert.h) with its default button focused; the program waits
// for the answer on the web clock, which the dialog's buttons (and Escape) wake. The progress
// window is a panel of the page, built from the interface description as the Win32 window is
// (ui_description.h): its title, then its labels and progress bars in the description's order,
// each found by the control ID it carries. The event loop is the web clock's wait, which hands the
// thread to the browser.
#include "host/ui/web_ui.h"

#include <emscripten.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ui/ui_description.h"
#include "host/ui/web_alert.h"

namespace host {
namespace {

constexpr WindowRef kPanel = 1;  // the page has one panel at a time
// How long one wait for an alert's answer lasts before the program looks again; the answer
// itself wakes it.
constexpr std::uint32_t kAnswerLookMs = 60'000;

EM_JS(void, js_begin_alert,
      (const char* icon, const char* headline, const char* text, const char* detail), {
        Module.klt50.ui.beginAlert(UTF8ToString(icon), UTF8ToString(headline), UTF8ToString(text),
                                   UTF8ToString(detail));
      });
EM_JS(void, js_add_alert_button, (const char* text, int answer, int is_default),
      { Module.klt50.ui.addAlertButton(UTF8ToString(text), answer, !!is_default); });
EM_JS(void, js_open_alert, (int escape_answer), { Module.klt50.ui.openAlert(escape_answer); });
EM_JS(int, js_alert_answer, (), { return Module.klt50.ui.alertAnswer(); });
EM_JS(void, js_close_alert, (), { Module.klt50.ui.closeAlert(); });

EM_JS(void, js_create_panel, (const char* title),
      { Module.klt50.ui.createPanel(UTF8ToString(title)); });
EM_JS(void, js_add_panel_label, (const char* text),
      { Module.klt50.ui.addPanelLabel(UTF8ToString(text)); });
EM_JS(void, js_add_panel_bar, (int minimum, int maximum, int value),
      { Module.klt50.ui.addPanelBar(minimum, maximum, value); });
EM_JS(void, js_set_panel_title, (const char* title),
      { Module.klt50.ui.setPanelTitle(UTF8ToString(title)); });
EM_JS(void, js_show_panel, (), { Module.klt50.ui.showPanel(); });
EM_JS(void, js_dispose_panel, (), { Module.klt50.ui.disposePanel(); });
EM_JS(void, js_set_panel_value, (int index, int value),
      { Module.klt50.ui.setPanelValue(index, value); });
EM_JS(void, js_set_panel_text, (int index, const char* text),
      { Module.klt50.ui.setPanelText(index, UTF8ToString(text)); });
EM_JS(void, js_offer_cancel, (int offered), { Module.klt50.ui.offerCancel(!!offered); });
EM_JS(int, js_take_cancel, (), { return Module.klt50.ui.takeCancel() ? 1 : 0; });

class PageUi final : public WebUi {
 public:
  ~PageUi() override {
    if (panel_) js_dispose_panel();
  }

  int standard_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                     AlertButtons buttons) override {
    const WebAlert alert = web_alert(kind, headline, explanation, buttons, detail_);
    detail_.clear();
    // Asked to stop: no answer, as if the dialog had been closed.
    if (interrupt_requested()) return 0;
    js_begin_alert(alert.icon, alert.headline.c_str(), alert.text.c_str(), alert.detail.c_str());
    for (const WebAlert::Button& button : alert.buttons) {
      js_add_alert_button(button.text, button.answer, button.answer == alert.default_answer);
    }
    js_open_alert(alert.escape_answer);
    for (;;) {
      if (const int answer = js_alert_answer(); answer != 0) return answer;
      if (interrupt_requested()) {
        js_close_alert();
        return 0;
      }
      clock().sleep_until_woken(kAnswerLookMs);
    }
  }

  void set_alert_detail(std::string_view utf8_detail) override {
    detail_ = std::string(utf8_detail);
  }

  WindowRef create_window(std::string_view directory, std::string_view file,
                          std::string_view window_name) override {
    std::optional<UiWindow> description = read_ui_window_file(directory, file, window_name);
    if (!description) return 0;
    dispose_window(kPanel);
    js_create_panel(description->title.c_str());
    for (const UiControl& control : description->controls) {
      if (control.kind == UiControl::Kind::kProgressBar) {
        js_add_panel_bar(control.minimum, control.maximum, control.value);
      } else {
        js_add_panel_label(control.text.c_str());
      }
    }
    panel_ = std::move(description);
    return kPanel;
  }

  void set_window_title(WindowRef window, std::string_view utf8_title) override {
    if (window == kPanel && panel_) js_set_panel_title(std::string(utf8_title).c_str());
  }

  void show_window(WindowRef window) override {
    if (window == kPanel && panel_) js_show_panel();
  }

  void dispose_window(WindowRef window) override {
    if (window != kPanel || !panel_) return;
    js_dispose_panel();
    panel_.reset();
  }

  // A control's ref is its place in the description, from 1.
  ControlRef find_control(WindowRef window, ControlId id) override {
    if (window != kPanel || !panel_) return 0;
    for (std::size_t i = 0; i < panel_->controls.size(); ++i) {
      if (panel_->controls[i].id == id) return static_cast<ControlRef>(i + 1);
    }
    return 0;
  }

  void set_control_value(ControlRef control, std::int16_t value) override {
    const UiControl* found = control_of(control);
    if (found == nullptr || found->kind != UiControl::Kind::kProgressBar) return;
    // The bar's own range limits the value.
    const int low = std::min(found->minimum, found->maximum);
    const int high = std::max(found->minimum, found->maximum);
    js_set_panel_value(static_cast<int>(control - 1), std::clamp<int>(value, low, high));
  }

  void set_control_text(ControlRef control, std::string_view utf8_text) override {
    const UiControl* found = control_of(control);
    if (found == nullptr || found->kind != UiControl::Kind::kLabel) return;
    js_set_panel_text(static_cast<int>(control - 1), std::string(utf8_text).c_str());
  }

  // The page draws what changed when the program next waits.
  void draw_control(ControlRef) override {}

  void run_event_loop(std::uint32_t ms) override { clock().sleep_ms(ms); }

  bool run_event_loop_until_woken(std::uint32_t ms) override {
    return clock().sleep_until_woken(ms);
  }

  void offer_cancel(WindowRef window, bool offered) override {
    if (window == kPanel && panel_) js_offer_cancel(offered ? 1 : 0);
  }

  // The browser handles what is pending; no event is waited for, so that the update is not paced
  // by the pump.
  void wait_next_event(std::uint32_t max_wait_ms) override {
    if (max_wait_ms > 0) clock().relax();
  }

  ImageRef load_jpeg(std::string_view) override { return 0; }

  void take_page_events() override {
    if (js_take_cancel() != 0) request_interrupt();
  }

 private:
  const UiControl* control_of(ControlRef control) const {
    if (!panel_ || control == 0 || control > panel_->controls.size()) return nullptr;
    return &panel_->controls[control - 1];
  }

  std::optional<UiWindow> panel_;
  std::string detail_;  // for the next alert
};

}  // namespace

std::unique_ptr<WebUi> make_web_ui() {
  return std::make_unique<PageUi>();
}

}  // namespace host
