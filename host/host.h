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

// The user asked the program to stop (Ctrl-C, SIGTERM, a Cancel button): sets the request, tells
// the user interface (which ends a modal alert as unanswered) and wakes the main thread. From any
// thread but a real-time one; never from a signal handler itself (the platform passes a signal on
// from a thread of its own). The request stays until reset_interrupt.
void request_interrupt();
// Whether the program was asked to stop; any thread.
bool interrupt_requested();
// Forgets the request (tests).
void reset_interrupt();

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
