/*
 * Signals are caught only after the clock, interface and MIDI service are installed, and are let
 * go first on destruction, before the MIDI service and interface that request_interrupt reaches
 * are uninstalled and destroyed.
 */
#include "host/installed_platform.h"

#include <utility>

#include "host/midi/merged_service.h"

namespace host {

InstalledPlatform::InstalledPlatform(std::unique_ptr<UserInterface> ui,
                                     std::vector<std::unique_ptr<MidiService>> services)
    : ui_(std::move(ui)), midi_(merge_services(std::move(services))) {
  install(&clock_, ui_.get(), midi_.get());
  signals_ = catch_interrupt_signals();
}

InstalledPlatform::~InstalledPlatform() {
  signals_.reset();
  install(nullptr, nullptr, nullptr);
  midi_.reset();
  ui_.reset();
}

}  // namespace host
