// What the start-up holds on every system while the program runs: the steady clock, the chosen
// user interface, the MIDI services seen as one, and Ctrl-C caught as a request to stop.
#pragma once

#include <memory>
#include <vector>

#include "host/clock.h"
#include "host/interrupt_signals.h"
#include "host/midi_service.h"
#include "host/platform.h"
#include "host/ui.h"

namespace host {

// Installs the clock, `ui` and the merge of `services` on creation and catches the interrupt
// signals; on destruction lets go of the signals, uninstalls, and closes the MIDI services and then
// the interface.
class InstalledPlatform final : public Platform {
 public:
  InstalledPlatform(std::unique_ptr<UserInterface> ui,
                    std::vector<std::unique_ptr<MidiService>> services);
  ~InstalledPlatform() override;

  InstalledPlatform(const InstalledPlatform&) = delete;
  InstalledPlatform& operator=(const InstalledPlatform&) = delete;

 private:
  SteadyClock clock_;
  std::unique_ptr<UserInterface> ui_;
  std::unique_ptr<MidiService> midi_;
  std::unique_ptr<InterruptSignals> signals_;
};

}  // namespace host
