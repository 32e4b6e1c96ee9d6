// Which clock, user interface and MIDI service the program runs on. The program installs the real
// ones at start-up; tests install fakes with Installed.
#pragma once

#include "host/clock.h"
#include "host/midi_service.h"
#include "host/ui.h"

namespace host {

Clock& clock();
UserInterface& ui();
MidiService& midi();

void install(Clock* clock, UserInterface* ui, MidiService* midi);

// Installs for the lifetime of the object and puts back what was there before.
class Installed {
 public:
  Installed(Clock* clock, UserInterface* ui, MidiService* midi);
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  Clock* clock_;
  UserInterface* ui_;
  MidiService* midi_;
};

}  // namespace host
