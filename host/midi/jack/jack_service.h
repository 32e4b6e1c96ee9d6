// The MIDI service on a JACK server.
#pragma once

#include <memory>

#include "host/midi_service.h"

namespace host {

// The service on the JACK server named `server_name` (null: the default server, or the one that
// JACK_DEFAULT_SERVER names); null when no server answers. A short connection, closed at once,
// asks the server, which is never started; the service's own JACK client is opened by
// create_client.
std::unique_ptr<MidiService> open_jack_service(const char* server_name = nullptr);

}  // namespace host
