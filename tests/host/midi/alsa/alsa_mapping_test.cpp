// The ALSA sequencer service's device-free parts: endpoints and names, buffer sizes, incoming
// events as MIDI bytes, the SysEx event of a send, and the reader's back-off.
#include "host/midi/alsa/alsa_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using host::alsa::Direction;
using host::alsa::PortInfo;

// The client number these cases treat as this program's own. Ports of this client are never
// endpoints.
constexpr int kOwnClient = 128;
// A port counts as readable for routing only with both the read bit and the subscribe-read bit.
// kWrite works the same way for writing.
constexpr unsigned kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

struct EndpointCase {
  const char* what;
  int client;
  unsigned capability;
  unsigned type;
  bool destination;
  bool source;
};

class AlsaEndpoints : public ::testing::TestWithParam<EndpointCase> {};

// Each port is checked in both directions. Per the cases, a destination needs the write and
// subscribe-write bits, and a source needs the read and subscribe-read bits.
TEST_P(AlsaEndpoints, FollowTheCapabilitiesOfOtherClientsPorts) {
  const EndpointCase& c = GetParam();
  const PortInfo port{c.client, 0, c.capability, c.type, "client", "port"};
  EXPECT_EQ(host::alsa::is_endpoint(port, kOwnClient, Direction::kDestination), c.destination)
      << c.what;
  EXPECT_EQ(host::alsa::is_endpoint(port, kOwnClient, Direction::kSource), c.source) << c.what;
}

// The rows show that the port type does not matter: an application port without the MIDI type
// still counts. NO_EXPORT, the system client and our own client exclude a port in both directions,
// whatever its bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlsaEndpoints,
    ::testing::Values(
        EndpointCase{"a USB device's duplex port", 20, kRead | kWrite,
                     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, true, true},
        EndpointCase{"a synthesizer's input", 129, kWrite, SND_SEQ_PORT_TYPE_SYNTH, true, false},
        EndpointCase{"a keyboard's output", 24, kRead, SND_SEQ_PORT_TYPE_MIDI_GENERIC, false, true},
        EndpointCase{"a program's port without the MIDI type", 130, kRead | kWrite,
                     SND_SEQ_PORT_TYPE_APPLICATION, true, true},
        EndpointCase{"writable but not subscribable", 20, SND_SEQ_PORT_CAP_WRITE | kRead, 0, false,
                     true},
        EndpointCase{"readable but not subscribable", 20, SND_SEQ_PORT_CAP_READ | kWrite, 0, true,
                     false},
        EndpointCase{"subscription bits alone", 20,
                     SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE, 0, false, false},
        EndpointCase{"a port that forbids routing", 20, kRead | kWrite | SND_SEQ_PORT_CAP_NO_EXPORT,
                     0, false, false},
        EndpointCase{"the system client's announcements", SND_SEQ_CLIENT_SYSTEM, kRead | kWrite, 0,
                     false, false},
        EndpointCase{"our own ports", kOwnClient, kRead | kWrite, 0, false, false}));

// The endpoint name is the port name alone, with no client name added.
TEST(AlsaEndpointName, IsThePortNameAsAconnectShowsIt) {
  const PortInfo device{20, 0, kRead | kWrite, 0, "KLT50", "KLT50 MIDI 1"};
  EXPECT_EQ(host::alsa::endpoint_name(device), "KLT50 MIDI 1");
  const PortInfo through{14, 0, kRead | kWrite, 0, "Midi Through", "Midi Through Port-0"};
  EXPECT_EQ(host::alsa::endpoint_name(through), "Midi Through Port-0");
}

TEST(AlsaBuffers, HoldTheLongestReplyInOneEventAndNeverLessThanThePoolLetsIn) {
  // The kernel's default pool of 200 cells: 5572 bytes, as measured on a real kernel.
  EXPECT_EQ(host::alsa::largest_incoming_event(200), 5572u);
  // The pool size this service configures must let in one event of at least 16 KiB.
  const std::size_t largest = host::alsa::largest_incoming_event(host::alsa::kInputPoolCells);
  EXPECT_GE(largest, 16u * 1024u);
  // alsa-lib reads an event with its header in one piece: an event the pool lets in must fit.
  EXPECT_GE(host::alsa::kInputBufferBytes, largest + sizeof(snd_seq_event_t));
  // A SysEx event this service sends is no larger than the largest event the configured pool lets
  // in.
  EXPECT_LE(host::alsa::kMaxSysexEventBytes, largest);
}

class AlsaEventBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    snd_midi_event_t* decoder = nullptr;
    ASSERT_EQ(snd_midi_event_new(host::alsa::kDecodeScratchBytes, &decoder), 0);
    // Running status is turned off in the decoder, which the note test below depends on when it
    // decodes the same event twice.
    snd_midi_event_no_status(decoder, 1);
    decoder_.reset(decoder);
  }

  std::vector<std::uint8_t> bytes_of(const snd_seq_event_t& event) {
    const auto bytes = host::alsa::event_bytes(event, decoder_.get(), scratch_);
    return {bytes.data, bytes.data + bytes.length};
  }

  static snd_seq_event_t event_of_type(snd_seq_event_type_t type) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = type;
    return event;
  }

  struct DecoderFree {
    void operator()(snd_midi_event_t* decoder) const { snd_midi_event_free(decoder); }
  };
  std::unique_ptr<snd_midi_event_t, DecoderFree> decoder_;
  // event_bytes decodes channel and real-time events into this buffer. For SysEx it points at the
  // event's own data instead.
  std::uint8_t scratch_[host::alsa::kDecodeScratchBytes] = {};
};

TEST_F(AlsaEventBytes, RealTimeEventsBecomeTheirSingleBytes) {
  EXPECT_EQ(bytes_of(event_of_type(SND_SEQ_EVENT_CLOCK)), std::vector<std::uint8_t>{0xF8});
  EXPECT_EQ(bytes_of(event_of_type(SND_SEQ_EVENT_SENSING)), std::vector<std::uint8_t>{0xFE});
}

TEST_F(AlsaEventBytes, ChannelEventsKeepTheirStatusEveryTime) {
  snd_seq_event_t note = event_of_type(SND_SEQ_EVENT_NOTEON);
  snd_seq_ev_set_noteon(&note, 2, 60, 100);
  const std::vector<std::uint8_t> expected = {0x92, 60, 100};
  EXPECT_EQ(bytes_of(note), expected);
  EXPECT_EQ(bytes_of(note), expected);  // no running status
}

TEST_F(AlsaEventBytes, SysExPiecesAreHandedOnAsTheyCame) {
  std::vector<std::uint8_t> piece(600, 0x11);
  piece.front() = 0xF0;  // the first piece of a message that goes on in the next event
  // The piece starts with F0 and has no F7, as the first part of a longer message would. It must
  // come back whole and unchanged.
  const snd_seq_event_t event = host::alsa::sysex_event(0, 20, 0, piece.data(), piece.size());
  const auto bytes = host::alsa::event_bytes(event, decoder_.get(), scratch_);
  EXPECT_EQ(bytes.data, piece.data());  // the event's own data, not a copy into the scratch
  EXPECT_EQ(bytes.length, piece.size());
}

TEST_F(AlsaEventBytes, EventsWithoutMidiGiveNothing) {
  EXPECT_EQ(bytes_of(event_of_type(SND_SEQ_EVENT_PORT_SUBSCRIBED)).size(), 0u);
  EXPECT_EQ(bytes_of(event_of_type(SND_SEQ_EVENT_CLIENT_START)).size(), 0u);
}

TEST(AlsaSysexEvent, GoesFromOurPortStraightToTheDestination) {
  const std::uint8_t data[] = {0xF0, 0x00, 0x4E, 0x71, 0xF7};
  const snd_seq_event_t event = host::alsa::sysex_event(3, 24, 1, data, sizeof data);
  EXPECT_EQ(event.type, SND_SEQ_EVENT_SYSEX);
  EXPECT_EQ(event.source.port, 3);
  EXPECT_EQ(event.dest.client, 24);  // not SND_SEQ_ADDRESS_SUBSCRIBERS
  EXPECT_EQ(event.dest.port, 1);
  EXPECT_EQ(event.queue, SND_SEQ_QUEUE_DIRECT);
  EXPECT_EQ(event.flags & SND_SEQ_EVENT_LENGTH_MASK, SND_SEQ_EVENT_LENGTH_VARIABLE);
  EXPECT_EQ(event.data.ext.ptr, static_cast<const void*>(data));
  EXPECT_EQ(event.data.ext.len, sizeof data);
}

TEST(AlsaReadRounds, BackOffWhenPollSaysReadableButNothingComesThenDropTheStuckInput) {
  using Next = host::alsa::ReadRounds::Next;
  host::alsa::ReadRounds rounds;
  // after_round takes the number of events read in a round. Any read gives kPoll, each empty round
  // in a row counts up, and the kIdleRoundsBeforeDrop-th empty round in a row gives kDropInput.
  EXPECT_EQ(rounds.after_round(3), Next::kPoll);
  for (int i = 1; i < host::alsa::ReadRounds::kIdleRoundsBeforeDrop; ++i) {
    EXPECT_EQ(rounds.after_round(0), Next::kBackOff) << "idle round " << i;
  }
  EXPECT_EQ(rounds.after_round(0), Next::kDropInput);
  // After the drop the count starts over, and any event read resets it.
  EXPECT_EQ(rounds.after_round(0), Next::kBackOff);
  EXPECT_EQ(rounds.after_round(1), Next::kPoll);
  for (int i = 1; i < host::alsa::ReadRounds::kIdleRoundsBeforeDrop; ++i) {
    EXPECT_EQ(rounds.after_round(0), Next::kBackOff);
  }
}

}  // namespace
