// The MIDI service on a JACK server.
#pragma once

#include <memory>

#include "host/midi_service.h"

namespace host {

// Connects to the JACK server named `server_name` (null: the default server, or the one that
// JACK_DEFAULT_SERVER names) without ever starting one; null when no server answers.
std::unique_ptr<MidiService> open_jack_service(const char* server_name = nullptr);

}  // namespace host
