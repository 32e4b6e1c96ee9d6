// The parts of the ALSA sequencer service that need no sequencer device: which ports are
// endpoints and what they are called, how buffers are sized, how an incoming event becomes MIDI
// bytes, how a SysEx send becomes an event, and when the reader backs off.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::alsa {

enum class Direction { kDestination, kSource };

// What the sequencer tells about one port.
struct PortInfo {
  int client = 0;
  int port = 0;
  unsigned capability = 0;  // SND_SEQ_PORT_CAP_*
  unsigned type = 0;        // SND_SEQ_PORT_TYPE_*
  std::string client_name;
  std::string port_name;
};

// A destination is a port of another client that can be written and subscribed to; a source one
// that can be read and subscribed to. Our own client, the system client (timer and announcements)
// and ports that forbid routing (NO_EXPORT) are never endpoints. The port type is not looked at:
// devices mark their ports MIDI_GENERIC, but many programs' ports carry only APPLICATION or
// SOFTWARE and still take MIDI events, so the type would hide valid endpoints.
bool is_endpoint(const PortInfo& port, int own_client, Direction direction);

// The endpoint's name: the port's name, as `aconnect -l` shows it. A USB device's port is both
// readable and writable under one name, so its destination and source pair up.
std::string endpoint_name(const PortInfo& port);

// One cell of a client's kernel pool holds this many bytes; an event of N bytes of variable data
// takes one cell for itself and ceil(N / kPoolCellBytes) for the data.
constexpr std::size_t kPoolCellBytes = sizeof(snd_seq_event_t);  // 28
// The kernel's default input pool (200 cells) limits an incoming event to 5572 bytes. We ask for
// more, so that a long reply fits in one event with room to spare.
constexpr int kInputPoolCells = 1000;
constexpr std::size_t largest_incoming_event(int pool_cells) {
  return (static_cast<std::size_t>(pool_cells) - 1) * kPoolCellBytes;
}
// alsa-lib's input buffer must hold the largest event the pool lets in, with its header: an event
// larger than the buffer can never be read (snd_seq_event_input then answers -EAGAIN for ever,
// while poll says readable).
constexpr std::size_t kInputBufferBytes =
    largest_incoming_event(kInputPoolCells) + 2 * sizeof(snd_seq_event_t);
// Longest piece of a SysEx sent as one event; longer messages go as several events (a receiver
// joins them, as it does for the pieces that the kernel makes of a device's SysEx).
constexpr std::size_t kMaxSysexEventBytes = 4096;

// The MIDI bytes of an incoming event. SysEx events hand on their own data; every other event is
// decoded by `decoder` (which must have running status turned off) into `scratch`. Events that
// carry no MIDI (port notifications, ...) give length 0.
struct EventBytes {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};
constexpr std::size_t kDecodeScratchBytes = 32;
EventBytes event_bytes(const snd_seq_event_t& event, snd_midi_event_t* decoder,
                       std::uint8_t (&scratch)[kDecodeScratchBytes]);

// A SysEx event from our port `source_port` straight to the port dest_client:dest_port (not to
// our subscribers), delivered at once.
snd_seq_event_t sysex_event(int source_port, int dest_client, int dest_port,
                            const std::uint8_t* data, std::size_t length);

// When the kernel refuses an event for our input (the pool is full, or the event is larger than
// the whole pool) it marks the input as overflowed and reports that at our next read, throwing
// away everything queued by then. Poll does not say readable for the mark alone, so a reader that
// read only when poll said so would lose the next reply with it, however late that reply came. The
// reader also reads after this long without input, which clears a mark before the next reply.
constexpr int kIdleReadMs = 20;

// The reader's answer to a poll that said readable. A round that reads nothing at all (the
// sequencer answers -EAGAIN although poll said readable: an event too large for the input
// buffer) must not be retried at once, or the reader spins; it backs off, and after a few such
// rounds the stuck input is dropped.
class ReadRounds {
 public:
  enum class Next { kPoll, kBackOff, kDropInput };
  static constexpr int kIdleRoundsBeforeDrop = 5;
  static constexpr int kBackOffMs = 20;

  Next after_round(int events_read);

 private:
  int idle_rounds_ = 0;
};

}  // namespace host::alsa
