// Inside the MIDI transport: endpoint names as the transport reads them, shared by the port
// operations and device discovery.
#pragma once

#include "midi/macmidi.h"

// Reads an endpoint's name as Mac Roman text into `name`. False, with `name` empty, when the
// endpoint is null, its name cannot be read, is empty, has a character that Mac Roman lacks or
// needs more than 63 bytes: such an endpoint counts as unnamed and is skipped, since no name we
// could hold would ever pick it out.
bool ReadEndpointName(MIDIEndpointRef endpoint, char (&name)[kEndpointNameSize]);
// Reads an endpoint's address as Mac Roman text into `address`. False, with `address` empty, when
// there is none that Mac Roman can hold in 255 bytes.
bool ReadEndpointAddress(MIDIEndpointRef endpoint, char (&address)[kEndpointAddressSize]);

// Puts the port side back to its start-up state (no connection held).
void ResetPortState();

// The names of the destination and the source found by the latest successful Start of each side
// ("" before any), for the trace.
const char* DestinationName();
const char* SourceName();

// The device's destination and source are new: whether they have gone is asked afresh.
void ResetDeviceGone();
