#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "host/interrupt_signals.h"
#include "host/midi/merged_service.h"
#include "host/platform.h"
#include "host/ui/alerts_elsewhere.h"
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
