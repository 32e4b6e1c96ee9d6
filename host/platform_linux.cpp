#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "host/interrupt_signals.h"
#include "host/midi/merged_service.h"
#include "host/platform.h"
#include "host/ui/terminal_ui.h"

// The build says which optional parts it has, each as 1 or 0.
#if !defined(KLT50_WITH_QT) || !defined(KLT50_WITH_JACK) || !defined(KLT50_WITH_ALSA)
#error "KLT50_WITH_QT, KLT50_WITH_JACK and KLT50_WITH_ALSA must be defined (1 or 0)"
#endif
#if KLT50_WITH_ALSA
#include "host/midi/alsa/alsa_service.h"
#endif
#if KLT50_WITH_JACK
#include "host/midi/jack/jack_service.h"
#endif
#if KLT50_WITH_QT
#include "host/ui/qt_ui.h"
#endif

namespace host {
namespace {

#if KLT50_WITH_QT
// The windows and the event loop of one interface, the alerts of another: Qt's progress window
// with alerts answered on the terminal (--yes).
class AlertsElsewhere final : public UserInterface {
 public:
  AlertsElsewhere(std::unique_ptr<UserInterface> windows, std::unique_ptr<UserInterface> alerts)
      : windows_(std::move(windows)), alerts_(std::move(alerts)) {}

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
  bool run_event_loop_until_woken(std::uint32_t ms) override {
    return windows_->run_event_loop_until_woken(ms);
  }
  void wake() override { windows_->wake(); }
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
  std::unique_ptr<UserInterface> windows_;
  std::unique_ptr<UserInterface> alerts_;
};
#endif

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(int& argc, char** argv, const PlatformOptions& options) {
#if KLT50_WITH_QT
    if (!options.terminal && qt_display_reachable()) {
      ui_ = make_qt_ui(argc, argv);
      if (options.answer_first) {
        ui_ = std::make_unique<AlertsElsewhere>(std::move(ui_),
                                                make_terminal_ui(stdin, stdout, true));
      }
    }
#else
    // Built without Qt: the terminal is the only interface.
    static_cast<void>(argc);
    static_cast<void>(argv);
#endif
    if (!ui_) ui_ = make_terminal_ui(stdin, stdout, options.answer_first);

    std::vector<std::unique_ptr<MidiService>> services;
#if KLT50_WITH_ALSA
    if (auto alsa = open_alsa_service()) services.push_back(std::move(alsa));
#endif
#if KLT50_WITH_JACK
    if (auto jack = open_jack_service()) services.push_back(std::move(jack));
#endif
    midi_ = merge_services(std::move(services));

    install(&clock_, ui_.get(), midi_.get());
    signals_ = catch_interrupt_signals();
  }

  ~LinuxPlatform() override {
    signals_.reset();
    install(nullptr, nullptr, nullptr);
    midi_.reset();
    ui_.reset();
  }

 private:
  SteadyClock clock_;
  std::unique_ptr<UserInterface> ui_;
  std::unique_ptr<MidiService> midi_;
  std::unique_ptr<InterruptSignals> signals_;
};

}  // namespace

std::unique_ptr<Platform> start_platform(int& argc, char** argv, const PlatformOptions& options) {
  return std::make_unique<LinuxPlatform>(argc, argv, options);
}

std::string program_file() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace host
