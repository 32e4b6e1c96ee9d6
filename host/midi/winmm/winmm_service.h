// The MIDI service on WinMM (the Windows multimedia MIDI API).
#pragma once

#include <memory>

#include "host/midi_service.h"

namespace host {

// The WinMM service. Never null: WinMM is part of every Windows, and a machine without MIDI
// devices simply lists no endpoints.
std::unique_ptr<MidiService> open_winmm_service();

}  // namespace host
