// The MIDI transport: sending and receiving SysEx and waiting for replies, the MIDI client and
// ports, and finding the device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
// When not empty, the Start operations open only the endpoint at this address (Mac Roman), among
// those named midi_device_name: what tells two endpoints of one name apart.
constexpr std::size_t kEndpointAddressSize = 256;
extern char midi_device_address[kEndpointAddressSize];

// ---- SysEx exchange ----
// Clears the receive state, sends one whole SysEx message to gDest and returns once the MIDI
// service has sent all of it (or after a bound, when the service never says so). Handles no
// events, raises no alert.
void send_midi_message(const std::uint8_t* message, std::int32_t length);
// The completion procedure named in every send request, on the MIDI service's thread: wakes the
// main thread, which reads the request's complete flag.
void CompletionProc(MIDISysexSendRequest* request);
// The input port's read procedure, on the MIDI service's thread: feeds every byte of every
// packet, in order, to process_midi_input.
void MidiInputProc(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
// Feeds one received byte to the receive state machine (MIDI service's thread).
void process_midi_input(std::uint8_t byte);
// The waits' debugging hook, called with the tick at which each wait started: with --trace, writes
// what arrived meanwhile and how the wait ended (a reply, the device gone, the time out) to the
// trace; nothing without it.
void write_midi_debug(std::uint32_t start_tick);
// Why the last send did not go out ("" when it did, or before any): the MIDI service's words, or
// that the device is disconnected. Cleared by every send.
const char* MidiSendFailure();
// Whether the device's destination or source (gDest, gSrc) has gone away since the Start
// operations found them: unplugged, its client ended, its server gone. Once gone, no message is
// sent any more and every wait ends at once, until the next Start finds an endpoint.
bool MidiDeviceGone();
// The client's notification procedure, on the MIDI service's thread: endpoints came or went, so
// the main thread's wait ends now and looks. Endpoints that came are also noted for
// MidiEndpointsAdded, on which the wait for a device (--wait) relies.
void MidiNotifyProc(const host::MIDINotification* message, void* refCon);
// Whether endpoints have appeared since the last call (and clears the note).
bool MidiEndpointsAdded();

// Returns true when a complete message has arrived since the last send, waiting up to `timeout`
// ms while the event loop runs; false at once when the device has gone (MidiDeviceGone). Raises
// no alert; the same holds for the two waits below.
bool WaitMIDIReply(std::uint32_t timeout);
// Returns the hardware version from an identity reply that arrived within `timeout` ms; 0 for no
// reply, a reply without 01 at index 2, or a version of 0.
std::uint8_t WaitMIDIReplyHWVersion(std::uint32_t timeout);
// Returns true when a read-back reply arrived within `timeout` ms and its first `count` bytes
// equal `expected`.
bool WaitMIDIReplyVerify(std::uint32_t timeout, const std::uint8_t* expected, std::uint32_t count);

// Puts the receive state and the handles back to their start-up values (tests).
void ResetMidiState();

// ---- Client and ports ----
// Returns true when a MIDI client ("MIDI Echo") exists afterwards, told of endpoints that come
// and go (MidiNotifyProc). Raises no alert.
bool StartMidiClient();
// Releases the client, if one exists.
void StopMidiClient();
// Returns true when a destination named midi_device_name (at midi_device_address, when that is
// set) was found and is now gDest, with the output port connected to it; otherwise shows "Error
// initialising midi output device." captioned with that name.
bool StartMidiOutput();
// Disconnects the destination and releases the output port, if held.
void StopMidiOutput();
// Returns true when a source named midi_device_name (at midi_device_address, when that is set)
// was found and is now connected as gSrc; otherwise shows "Error opening midi input device."
// captioned with that name.
bool StartMidiInput();
// Disconnects the source and releases the input port, if held.
void StopMidiInput();

// ---- Device discovery ----
// An endpoint as discovery sees it, every text in Mac Roman: its name ("" when it has none the
// program can read) and its address ("" when it has none).
struct DiscoveryEndpoint {
  DiscoveryEndpoint() = default;
  DiscoveryEndpoint(std::string endpoint_name, std::string endpoint_address,
                    MIDIEndpointRef listed = 0)
      : name(std::move(endpoint_name)), address(std::move(endpoint_address)), endpoint(listed) {}

  std::string name;
  std::string address;
  MIDIEndpointRef endpoint = 0;  // as listed (0: not from a listing)
  // When the endpoint shows another service's endpoint again through a bridge
  // (host::EndpointBridge): the bridge, and that endpoint's address and name as the bridge tells
  // them ("" where it does not). `bridge` is "" for a direct endpoint.
  std::string bridge;
  std::string bridged_address;
  std::string bridged_name;
  // The address of the direct endpoint listed beside this one that it shows again, as
  // MarkBridgedPaths found; "" for a direct endpoint, and for a bridge's endpoint that is the only
  // path listed to its port.
  std::string same_as;
};
// One candidate of the search: a destination, and the sources the input attempts for it take, in
// order.
struct DiscoveryCandidate {
  DiscoveryEndpoint destination;
  std::vector<DiscoveryEndpoint> sources;
  // The same port's destinations on other paths (a bridge's), left out of the search.
  std::vector<DiscoveryEndpoint> other_paths;
};
// One device on two paths. A bridge shows another service's endpoints again (PipeWire's ALSA MIDI
// bridge shows every sequencer port as a JACK port), so a device is listed once directly and once
// through the bridge. Marks each endpoint of `endpoints` (one kind: destinations or sources) that
// a bridge shows, and whose direct endpoint is listed there too, with that endpoint's address
// (`same_as`): by the address the bridge tells; when it tells none, by the name it tells, each
// direct endpoint taken once, in index order (a bridge writes '-' for the characters its names do
// not take). A bridge's endpoint left unmarked is the only path to its port. Pure.
void MarkBridgedPaths(std::vector<DiscoveryEndpoint>& endpoints);
// For --list, UTF-8: what path the endpoint is ("" for a direct one), and the other paths a
// candidate's destination has ("" for none), each to be put after the endpoint's text.
std::string PathNote(const DiscoveryEndpoint& endpoint);
std::string OtherPathsNote(const DiscoveryCandidate& candidate);
// What the reason line and the retries add when the open device's replies come through a bridge
// (gSrc is a bridge's endpoint), UTF-8: that the bridge, not the program, drops replies when its
// cycles run late, and where the direct path is; "" on a direct path.
std::string DevicePathNote();
// When not empty, discovery tries only the destinations bearing this name or at this address
// (Mac Roman).
constexpr std::size_t kDiscoveryPortSize = 256;
extern char discovery_port[kDiscoveryPortSize];
// Returns the candidates the search tries, in order, for these endpoints, keeping only the
// destinations named `port` or at that address when it is not empty. A destination that shows a
// listed direct one again through a bridge (MarkBridgedPaths) is left out, unless `port` is its
// address. Pure.
std::vector<DiscoveryCandidate> PlanDiscovery(const std::vector<DiscoveryEndpoint>& destinations,
                                              const std::vector<DiscoveryEndpoint>& sources,
                                              const char* port);
// Returns the candidates for the endpoints present now (discovery_port applied), and the
// endpoints.
std::vector<DiscoveryCandidate> ListDiscoveryCandidates(
    std::vector<DiscoveryEndpoint>* destinations, std::vector<DiscoveryEndpoint>* sources);
// Returns the hardware version from the first of the candidate's input attempts that answers the
// identity query within 100 ms and the MIDI service's reply allowance, leaving both ports open; 0
// when none does, or when the candidate goes away meanwhile, with its ports released. Shows the
// Start operations' alerts. `answered`, when given, receives the source that answered.
std::uint8_t QueryCandidate(const DiscoveryCandidate& candidate,
                            DiscoveryEndpoint* answered = nullptr);

// Returns the hardware version of the first candidate that answers the identity query (0 for
// none), leaving its ports open and reading the settings file named after the title at entry;
// shows the Start operations' alerts on the way, and "No KLT50 active on your system." when no
// candidate answers. With discovery_wait_seconds set, a search that finds nothing then waits
// that long for a new candidate to answer (WaitForNewDevice) before it gives up. Asked to stop
// (host::request_interrupt), it stops, shows nothing and reports the run as cancelled.
std::uint8_t FindMIDIPorts();

// How long a search that finds nothing waits for a device to appear (0: not at all).
extern std::uint32_t discovery_wait_seconds;
// Waits up to discovery_wait_seconds for endpoints to appear, and queries every new candidate
// (one whose destination is none of `tried`) as it comes, until one answers: returns its hardware
// version with its ports open, or 0 when the time ran out or the program was asked to stop. The
// progress window says that it waits and for how long, and offers Cancel. No polling: it sleeps
// until the MIDI service says endpoints came (MidiEndpointsAdded), or the shown time changes.
std::uint8_t WaitForNewDevice(std::vector<MIDIEndpointRef> tried);

// A device that answered the identity query: the destination and the source that answered.
struct FoundDevice {
  DiscoveryEndpoint destination;
  DiscoveryEndpoint source;
  std::uint8_t hardware_version = 0;
};
// Queries every candidate, not only up to the first that answers, and returns those that
// answered, in discovery's order, with no port left open; with discovery_wait_seconds set and none
// answering, waits for the first to appear and then queries them all again. Says nothing when
// none answers (NotFoundAlert is the caller's); stops when the program is asked to stop.
std::vector<FoundDevice> FindAllMIDIDevices();
// Opens the ports on a device that FindAllMIDIDevices returned and reads the settings file named
// after the title that app_title holds now, as FindMIDIPorts does once a device answers. False,
// with nothing left open, when its endpoints are there no more.
bool OpenFoundDevice(const FoundDevice& device);
// Says that no device was found, after a search of `candidates` candidates: the reason line and
// "No KLT50 active on your system.".
void NotFoundAlert(int candidates);
// The endpoint as the user reads it, UTF-8: its name and its address in brackets.
std::string EndpointText(const DiscoveryEndpoint& endpoint);
