// The MIDI transport: sending and receiving SysEx and waiting for replies, the MIDI client and
// ports, and finding the device.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/midi_service.h"

using MIDIClientRef = host::MidiHandle;
using MIDIPortRef = host::MidiHandle;
using MIDIEndpointRef = host::MidiHandle;
using host::MIDIPacket;
using host::MIDIPacketList;
using host::MIDISysexSendRequest;

// ---- Receive state, written by the MIDI service's thread ----
constexpr std::uint32_t kMidiInputBufferSize = 1024;
// Bytes are stored with relaxed ordering; midi_input_ready is set with release and read with
// acquire, so the main thread sees every byte of a message once it sees the flag.
extern std::atomic<std::uint8_t> midi_input_buffer[kMidiInputBufferSize];
extern std::atomic<std::uint32_t> midi_input_length;
extern std::atomic<std::uint8_t> midi_input_ready;
// Length of the message that set midi_input_ready, from its F0 to its F7 inclusive; 0 until a
// message has completed since the last send or F0. The waits judge only bytes below it.
extern std::atomic<std::uint32_t> midi_input_message_length;

extern MIDISysexSendRequest sysexSendRequest;

// ---- Client and ports ----
extern MIDIClientRef client;
extern MIDIPortRef gOutPort;
extern MIDIEndpointRef gDest;
extern MIDIPortRef inPort;
extern MIDIEndpointRef gSrc;
extern char midi_device_name[256];
constexpr std::size_t kEndpointNameSize = 64;  // 63 bytes of Mac Roman name and the terminator

// ---- SysEx exchange ----
void send_midi_message(const std::uint8_t* message, std::int32_t length);
void CompletionProc(MIDISysexSendRequest* request);
void MidiInputProc(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
void process_midi_input(std::uint8_t byte);
void write_midi_debug(std::uint32_t start_tick);
bool WaitMIDIReply(std::uint32_t timeout);
std::uint8_t WaitMIDIReplyHWVersion(std::uint32_t timeout);
bool WaitMIDIReplyVerify(std::uint32_t timeout, const std::uint8_t* expected, std::uint32_t count);

// Puts the receive state and the handles back to their start-up values (tests).
void ResetMidiState();

// ---- Client and ports ----
bool StartMidiClient();
void StopMidiClient();
bool StartMidiOutput();
void StopMidiOutput();
bool StartMidiInput();
void StopMidiInput();

// ---- Device discovery ----
std::uint8_t FindMIDIPorts();
