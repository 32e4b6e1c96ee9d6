// The MIDI service in a web page: the browser's Web MIDI.
#pragma once

#include <memory>

#include "host/midi_service.h"

namespace host {

class WebMidiService : public MidiService {
 public:
  // Hands what the page's handlers queued since the last call (input from the connected sources,
  // ports coming and going) to the read procedures and the notification procedure, in the order it
  // came. The web clock's pump, after every wait.
  virtual void take_page_events() = 0;
};

// Waits (the web clock) until the browser has answered the page's request for MIDI access with
// System Exclusive, which the page made from the user's click. Without access (refused, no Web
// MIDI in the browser, its MIDI system failing) the service makes no client, and the page says
// why.
std::unique_ptr<WebMidiService> open_webmidi_service();

}  // namespace host
