#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "host/midi/alsa/alsa_service.h"
#include "host/midi/jack/jack_service.h"
#include "host/midi/merged_service.h"
#include "host/platform.h"
#include "host/ui/qt_ui.h"
#include "host/ui/terminal_ui.h"

namespace host {
namespace {

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(int& argc, char** argv) {
    if (qt_display_reachable()) {
      ui_ = make_qt_ui(argc, argv);
    }
    if (!ui_) ui_ = make_terminal_ui(stdin, stdout);

    std::vector<std::unique_ptr<MidiService>> services;
    if (auto alsa = open_alsa_service()) services.push_back(std::move(alsa));
    if (auto jack = open_jack_service()) services.push_back(std::move(jack));
    midi_ = merge_services(std::move(services));

    install(&clock_, ui_.get(), midi_.get());
  }

  ~LinuxPlatform() override {
    install(nullptr, nullptr, nullptr);
    midi_.reset();
    ui_.reset();
  }

 private:
  SteadyClock clock_;
  std::unique_ptr<UserInterface> ui_;
  std::unique_ptr<MidiService> midi_;
};

}  // namespace

std::unique_ptr<Platform> start_platform(int& argc, char** argv) {
  return std::make_unique<LinuxPlatform>(argc, argv);
}

std::string program_file() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace host
