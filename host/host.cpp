#include "host/host.h"

#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

SteadyClock default_clock;
Clock* current_clock = &default_clock;
UserInterface* current_ui = nullptr;
MidiService* current_midi = nullptr;

[[noreturn]] void missing(const char* what) {
  std::fprintf(stderr, "internal error: no %s installed\n", what);
  std::abort();
}

}  // namespace

Clock& clock() {
  return *current_clock;
}

UserInterface& ui() {
  if (current_ui == nullptr) missing("user interface");
  return *current_ui;
}

MidiService& midi() {
  if (current_midi == nullptr) missing("MIDI service");
  return *current_midi;
}

void install(Clock* new_clock, UserInterface* new_ui, MidiService* new_midi) {
  current_clock = new_clock != nullptr ? new_clock : &default_clock;
  current_ui = new_ui;
  current_midi = new_midi;
}

Installed::Installed(Clock* new_clock, UserInterface* new_ui, MidiService* new_midi)
    : clock_(current_clock), ui_(current_ui), midi_(current_midi) {
  install(new_clock, new_ui, new_midi);
}

Installed::~Installed() {
  install(clock_, ui_, midi_);
}

}  // namespace host
