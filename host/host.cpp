/*
 * Holds the installed clock, user interface and MIDI service as atomic pointers that any thread
 * may load, plus an atomic stop request. The clock pointer always points to a clock, because
 * installing null puts back the system clock, while asking for a missing interface or MIDI service
 * aborts the program. Installed saves the three pointers in its constructor and installs them
 * again in its destructor, so nested objects must end in reverse order.
 */
#include "host/host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// Read by the MIDI services' threads too (wake_main_thread).
std::atomic<Clock*> current_clock{&system_clock()};
std::atomic<UserInterface*> current_ui{nullptr};
std::atomic<MidiService*> current_midi{nullptr};

// Prints to stderr and aborts rather than hand back a reference to null.
[[noreturn]] void missing(const char* what) {
  std::fprintf(stderr, "internal error: no %s installed\n", what);
  std::abort();
}

}  // namespace

Clock& clock() {
  return *current_clock.load(std::memory_order_acquire);
}

UserInterface& ui() {
  UserInterface* installed = current_ui.load(std::memory_order_acquire);
  if (installed == nullptr) missing("user interface");
  return *installed;
}

MidiService& midi() {
  MidiService* installed = current_midi.load(std::memory_order_acquire);
  if (installed == nullptr) missing("MIDI service");
  return *installed;
}

void install(Clock* new_clock, UserInterface* new_ui, MidiService* new_midi) {
  current_clock.store(new_clock != nullptr ? new_clock : &system_clock(),
                      std::memory_order_release);
  current_ui.store(new_ui, std::memory_order_release);
  current_midi.store(new_midi, std::memory_order_release);
}

namespace {
std::atomic<bool> interrupt_request{false};
}  // namespace

void request_interrupt() {
  interrupt_request.store(true, std::memory_order_release);
  if (UserInterface* installed = current_ui.load(std::memory_order_acquire)) {
    installed->interrupt();
  }
  wake_main_thread();
}

bool interrupt_requested() {
  return interrupt_request.load(std::memory_order_acquire);
}

void reset_interrupt() {
  interrupt_request.store(false, std::memory_order_release);
}

void wake_main_thread() {
  current_clock.load(std::memory_order_acquire)->wake();
  if (UserInterface* installed = current_ui.load(std::memory_order_acquire)) installed->wake();
}

Installed::Installed(Clock* new_clock, UserInterface* new_ui, MidiService* new_midi)
    : clock_(current_clock.load()), ui_(current_ui.load()), midi_(current_midi.load()) {
  install(new_clock, new_ui, new_midi);
}

Installed::~Installed() {
  install(clock_, ui_, midi_);
}

}  // namespace host
