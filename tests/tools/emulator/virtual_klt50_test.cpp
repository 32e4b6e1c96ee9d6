// The virtual KLT50 as a device of the virtual MIDI service.
#include "tools/emulator/virtual_klt50.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "host/clock/virtual_clock.h"
#include "host/midi/virtual/virtual_midi.h"
#include "tests/tools/emulator/device_fixture.h"

namespace klt50_test {
namespace {

using ::testing::ElementsAre;

// Stands in for the service's output: it records each send with its delay and packet size and
// counts vanish calls, so the device's replies can be checked without the virtual service.
class RecordingOutput final : public host::VirtualOutput {
 public:
  struct Sent {
    Bytes bytes;
    std::uint32_t delay_ms;
    std::size_t packet_size;
    bool operator==(const Sent&) const = default;
  };
  std::vector<Sent> sent;
  // A count rather than a flag, so a test can tell one vanish from a repeated one.
  int vanished = 0;

  void send(std::vector<std::uint8_t> bytes, std::uint32_t delay_ms,
            std::size_t packet_size) override {
    sent.push_back({std::move(bytes), delay_ms, packet_size});
  }
  void vanish() override { ++vanished; }
};

TEST(VirtualKlt50, SendsRepliesWithTheirDelayAndPacketSize) {
  // The configured delay and packet size must reach every send unchanged; with realtime_noise on,
  // the reply arrives as two sends, both carrying 7 and 3.
  klt50::VirtualKlt50 klt({.reply_delay_ms = 7, .realtime_noise = true, .packet_size = 3});
  RecordingOutput out;
  const Bytes query = identity_query();
  klt.receive(query.data(), query.size(), out);
  EXPECT_THAT(out.sent,
              ElementsAre(RecordingOutput::Sent{{0xF0, 0x00, 0x01, 0x01, 0xF7, 0xF8}, 7, 3},
                          RecordingOutput::Sent{{0xFE}, 7, 3}));
  EXPECT_EQ(klt.snapshot().counters().identity_queries, 1);
}

TEST(VirtualKlt50, ReassemblesMessagesSplitOverSendsAndTakesSeveralInOne) {
  klt50::VirtualKlt50 klt;
  RecordingOutput out;
  const Bytes write = frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1));
  // Only the first 100 bytes of the frame: the device must hold them and answer nothing until the
  // rest arrives.
  klt.receive(write.data(), 100, out);
  EXPECT_TRUE(out.sent.empty());
  klt.receive(write.data() + 100, write.size() - 100, out);
  ASSERT_EQ(out.sent.size(), 1u);
  EXPECT_EQ(out.sent[0].bytes, ack(CMD_WRITE_BLOCK));

  Bytes two = frame(CMD_INIT_BOOTLOADER, 0);
  const Bytes erase = frame(CMD_ERASE, 0);
  two.insert(two.end(), erase.begin(), erase.end());
  // Two frames in one buffer must each be answered, in the order they arrived.
  klt.receive(two.data(), two.size(), out);
  ASSERT_EQ(out.sent.size(), 3u);
  EXPECT_EQ(out.sent[1].bytes, ack(CMD_INIT_BOOTLOADER));
  EXPECT_EQ(out.sent[2].bytes, ack(CMD_ERASE));
}

TEST(VirtualKlt50, VanishesOnceAndThenTakesNothing) {
  // With vanish_after_blocks 0, the first block write makes the device vanish without any reply
  // being sent.
  klt50::VirtualKlt50 klt({.vanish_after_blocks = 0});
  RecordingOutput out;
  const Bytes write = frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1));
  klt.receive(write.data(), write.size(), out);
  EXPECT_EQ(out.vanished, 1);
  const Bytes query = identity_query();
  // After vanishing, even a valid query is dropped: no second vanish and no reply.
  klt.receive(query.data(), query.size(), out);
  EXPECT_EQ(out.vanished, 1);
  EXPECT_TRUE(out.sent.empty());
  EXPECT_TRUE(klt.snapshot().vanished());
}

// A client of the virtual service with an input port connected to the device's source.
class ThroughService : public ::testing::Test {
 protected:
  // Must run before send: it adds the device's endpoints named KLT50, connects the input port to
  // the device's source and keeps the device's destination for send.
  void attach(klt50::VirtualKlt50& klt) {
    service.add_device(klt.endpoints("KLT50"));
    client = service.create_client("test");
    in_port = service.create_input_port(client, "in", &ThroughService::read, this);
    out_port = service.create_output_port(client, "out");
    service.connect_source(in_port, find(true));
    destination = find(false);
  }
  // Returns 0 when no endpoint of that kind carries the name.
  host::MidiHandle find(bool source) {
    const std::int32_t count =
        source ? service.number_of_sources() : service.number_of_destinations();
    for (std::int32_t i = 0; i < count; ++i) {
      const host::MidiHandle endpoint = source ? service.source(i) : service.destination(i);
      std::string name;
      if (service.endpoint_name(endpoint, name) && name == "KLT50") return endpoint;
    }
    return 0;
  }
  void send(const Bytes& message) {
    host::MIDISysexSendRequest request;
    request.destination = destination;
    request.data = message.data();
    request.bytesToSend = static_cast<std::uint32_t>(message.size());
    // request lives in this stack frame, so send returns only after the service has set complete;
    // clock.relax keeps the virtual clock moving meanwhile.
    ASSERT_TRUE(service.send_sysex(out_port, &request));
    while (!request.complete.load()) clock.relax();
  }
  // Called by the service with this fixture as ref. The lock guards packets against received, and
  // each MIDI packet is kept as its own entry so tests can see where packets split.
  static void read(const host::MIDIPacketList* list, void* ref, void*) {
    auto* self = static_cast<ThroughService*>(ref);
    const std::lock_guard lock(self->mutex);
    for (std::uint32_t i = 0; i < list->numPackets; ++i) {
      const host::MIDIPacket& packet = list->packet[i];
      self->packets.emplace_back(packet.data, packet.data + packet.length);
    }
  }
  // A copy taken under the lock, so the test inspects a list that read cannot change.
  std::vector<Bytes> received() {
    const std::lock_guard lock(mutex);
    return packets;
  }

  host::VirtualClock clock;
  host::VirtualMidiService service{clock};
  host::MidiHandle client = 0, in_port = 0, out_port = 0, destination = 0;
  std::mutex mutex;
  std::vector<Bytes> packets;
};

TEST_F(ThroughService, AFrameSentIsAnsweredAtItsTimeInPackets) {
  klt50::VirtualKlt50 klt({.reply_delay_ms = 40, .packet_size = 200});
  attach(klt);
  // 0 here would mean attach found no destination named KLT50.
  ASSERT_NE(destination, 0u);
  const Bytes block = pattern_block(7);
  send(frame(CMD_WRITE_BLOCK, 0x2000, block));
  // Well past the 40 ms delay; settle lets the service deliver whatever is due.
  clock.advance(100);
  service.settle();
  EXPECT_THAT(received(), ElementsAre(ack(CMD_WRITE_BLOCK)));

  const std::uint64_t sent_at = clock.now_ms();
  send(frame(CMD_READ_BLOCK, 0x2000));
  // Moves to 39 ms after sent_at rather than after now, because send may itself advance the clock
  // while it waits.
  clock.advance(sent_at + 39 - clock.now_ms());
  service.settle();
  EXPECT_EQ(received().size(), 1u) << "not before its delay";
  // The 40th millisecond: the reply is now due.
  clock.advance(1);
  service.settle();
  const std::vector<Bytes> got = received();
  ASSERT_EQ(got.size(), 4u);  // 516 bytes in packets of 200, 200 and 116
  EXPECT_EQ(got[1].size(), 200u);
  EXPECT_EQ(got[3].size(), 116u);
  Bytes joined;
  // Starts at 1 to skip got[0], the earlier acknowledgement, and joins the packets of the read
  // reply.
  for (std::size_t i = 1; i < got.size(); ++i)
    joined.insert(joined.end(), got[i].begin(), got[i].end());
  EXPECT_EQ(joined, read_back(block));
}

TEST_F(ThroughService, AVanishedDeviceLosesItsEndpoints) {
  klt50::VirtualKlt50 klt({.vanish_after_blocks = 0});
  attach(klt);
  EXPECT_EQ(service.number_of_destinations(), 1);
  send(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1)));
  service.settle();
  // The first block write removes both endpoints, and no reply to it reached the input port.
  EXPECT_EQ(service.number_of_destinations(), 0);
  EXPECT_EQ(service.number_of_sources(), 0);
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace klt50_test
