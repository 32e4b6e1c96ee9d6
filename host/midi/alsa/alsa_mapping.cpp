/*
 * Pure functions over sequencer data: a capability test for endpoints, a step that hands SysEx
 * data on in place and decodes every other event into the caller's scratch buffer, a builder for a
 * direct SysEx event, and a counter of idle read rounds.
 */
#include "host/midi/alsa/alsa_mapping.h"

namespace host::alsa {

bool is_endpoint(const PortInfo& port, int own_client, Direction direction) {
  if (port.client == own_client || port.client == SND_SEQ_CLIENT_SYSTEM) return false;
  if ((port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) return false;
#ifdef SND_SEQ_PORT_CAP_INACTIVE
  // Guarded, so the file also builds against headers that lack this flag.
  if ((port.capability & SND_SEQ_PORT_CAP_INACTIVE) != 0) return false;
#endif
  const unsigned needed = direction == Direction::kDestination
                              ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                              : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  // Both bits must be set: a port that can be written but not subscribed to is not a destination.
  return (port.capability & needed) == needed;
}

std::string endpoint_name(const PortInfo& port) {
  return port.port_name;
}

EventBytes event_bytes(const snd_seq_event_t& event, snd_midi_event_t* decoder,
                       std::uint8_t (&scratch)[kDecodeScratchBytes]) {
  if (event.type == SND_SEQ_EVENT_SYSEX) {
    if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE) return {};
    // The bytes are not copied, so they last only as long as the event's own data.
    return {static_cast<const std::uint8_t*>(event.data.ext.ptr), event.data.ext.len};
  }
  const long length = snd_midi_event_decode(decoder, scratch, sizeof scratch, &event);
  if (length <= 0) return {};
  return {scratch, static_cast<std::size_t>(length)};
}

snd_seq_event_t sysex_event(int source_port, int dest_client, int dest_port,
                            const std::uint8_t* data, std::size_t length) {
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_source(&event, static_cast<unsigned char>(source_port));
  snd_seq_ev_set_dest(&event, static_cast<unsigned char>(dest_client),
                      static_cast<unsigned char>(dest_port));
  snd_seq_ev_set_direct(&event);
  // The sequencer only reads the data of an outgoing event.
  snd_seq_ev_set_sysex(&event, static_cast<unsigned int>(length), const_cast<std::uint8_t*>(data));
  return event;
}

ReadRounds::Next ReadRounds::after_round(int events_read) {
  if (events_read > 0) {
    idle_rounds_ = 0;
    return Next::kPoll;
  }
  // For example, five rounds in a row that read nothing give kBackOff four times and kDropInput on
  // the fifth, after which the count starts again; any round that reads an event resets it.
  if (++idle_rounds_ < kIdleRoundsBeforeDrop) return Next::kBackOff;
  idle_rounds_ = 0;
  return Next::kDropInput;
}

}  // namespace host::alsa
