// Several MIDI services seen as one: the endpoints of the first, then those of the second, ...
#pragma once

#include <memory>
#include <vector>

#include "host/midi_service.h"

namespace host {

// Never null; with no services it has no endpoints and its client can still be created.
std::unique_ptr<MidiService> merge_services(std::vector<std::unique_ptr<MidiService>> services);

}  // namespace host
