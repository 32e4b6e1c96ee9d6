// The MIDI service on the ALSA sequencer.
#pragma once

#include <memory>

#include "host/midi_service.h"

namespace host {

// Opens the ALSA sequencer; null when /dev/snd/seq does not exist or cannot be opened. The
// sequencer client gets its name from create_client.
std::unique_ptr<MidiService> open_alsa_service();

}  // namespace host
