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

// Wakes the main thread from any thread, never blocking or allocating: ends the current or next
// sleep of the installed clock that waits for a wake, and the user interface's loop that does.
// The MIDI transport calls it when a reply is complete and when a send has gone out.
void wake_main_thread();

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
