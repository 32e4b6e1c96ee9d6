// The in-process MIDI service the transport is tested on: endpoints, ports and connections, sends
// handed to devices, deliveries on virtual time, and the faults it can inject.
#include <thread>

#include "host/midi/virtual/virtual_midi.h"
#include "midi_fixture.h"

namespace midi_test {
namespace {

// What reached one input port: every packet list, with the virtual time it arrived at.
struct Inbox {
  // Must point at a live clock before the first delivery, because read stamps every list it
  // records with that clock's now_ms.
  host::Clock* clock = nullptr;
  std::mutex mutex;
  // Each call of read appends one entry here, holding a copy of every packet's bytes; times holds
  // the arrival time at the same index.
  std::vector<std::vector<Bytes>> lists;  // packets of each list
  std::vector<std::uint64_t> times;
  // Id of the thread that made the latest delivery; a test compares it with its own thread to show
  // that deliveries come from the service.
  std::thread::id thread;

  // Matches the input-port read callback, with ref_con being the Inbox given to create_input_port.
  // Packet bytes are copied before the lock is taken; the list, its time and the thread are then
  // stored together under the mutex, so a test that holds the same mutex never sees a list without
  // its time.
  static void read(const host::MIDIPacketList* list, void* ref_con, void* /*src_ref_con*/) {
    auto* inbox = static_cast<Inbox*>(ref_con);
    std::vector<Bytes> packets;
    for (std::uint32_t i = 0; i < list->numPackets; ++i) {
      const host::MIDIPacket& packet = list->packet[i];
      packets.emplace_back(packet.data, packet.data + packet.length);
    }
    std::lock_guard lock(inbox->mutex);
    inbox->lists.push_back(std::move(packets));
    inbox->times.push_back(inbox->clock->now_ms());
    inbox->thread = std::this_thread::get_id();
  }
};

// Answers with several messages of its own choosing.
class Scripted final : public host::VirtualDevice {
 public:
  // The bytes sent back, a delay in virtual milliseconds after the send, and a packet size; with
  // size 2, the five bytes 1 to 5 arrive as {1,2}, {3,4}, {5}, and size 0 gives one packet.
  struct Answer {
    Bytes bytes;
    std::uint32_t delay_ms;
    std::size_t packet_size;
  };
  std::vector<Answer> answers;
  // When set, the device removes itself after queuing its answers; the queued answers are then
  // never delivered.
  bool vanish = false;

  // The received bytes are ignored: every send queues all the answers again, in the order listed.
  void receive(const std::uint8_t*, std::size_t, host::VirtualOutput& out) override {
    for (const Answer& a : answers) out.send(a.bytes, a.delay_ms, a.packet_size);
    if (vanish) out.vanish();
  }
};

// The members are built in declaration order: service_ needs clock_, and client_ and out_ are
// created through service_. Reordering these members would use an object before it is constructed.
class VirtualMidiTest : public ::testing::Test {
 protected:
  host::VirtualClock clock_;
  host::VirtualMidiService service_{clock_};
  host::MidiHandle client_ = service_.create_client("test");
  host::MidiHandle out_ = service_.create_output_port(client_, "out");

  // The port is created with Inbox::read as its callback and the inbox as its ref_con, so the
  // inbox must live at least as long as the port can receive.
  host::MidiHandle listen(Inbox& inbox, host::MidiHandle source) {
    inbox.clock = &clock_;
    const host::MidiHandle port = service_.create_input_port(client_, "in", &Inbox::read, &inbox);
    service_.connect_source(port, source);
    return port;
  }

  // Sends `bytes` to `destination`; the request is returned for its complete flag.
  std::unique_ptr<host::MIDISysexSendRequest> send(host::MidiHandle destination, Bytes& bytes,
                                                   bool* accepted = nullptr) {
    // Held on the heap so its address stays fixed for as long as the service may still complete
    // it; the caller keeps ownership and checks complete and result.
    auto request = std::make_unique<host::MIDISysexSendRequest>();
    request->destination = destination;
    request->data = bytes.data();
    request->bytesToSend = static_cast<std::uint32_t>(bytes.size());
    // Returns false when the service refuses the send; accepted is written only if the caller
    // asked for it.
    const bool ok = service_.send_sysex(out_, request.get());
    if (accepted != nullptr) *accepted = ok;
    return request;
  }
};

// Endpoints are indexed in the order devices were added. A device with an empty destination name
// adds only a source and one with an empty source name adds only a destination, so source(1) here
// is C's.
TEST_F(VirtualMidiTest, EndpointsInOrderOfAttachmentAndNeverReused) {
  const int a = service_.add_device({"A", "A src", nullptr});
  service_.add_device({"B", "", nullptr});
  service_.add_device({"", "C src", nullptr});
  ASSERT_EQ(service_.number_of_destinations(), 2);
  ASSERT_EQ(service_.number_of_sources(), 2);
  std::string name;
  EXPECT_TRUE(service_.endpoint_name(service_.destination(0), name));
  EXPECT_EQ(name, "A");
  EXPECT_TRUE(service_.endpoint_name(service_.destination(1), name));
  EXPECT_EQ(name, "B");
  EXPECT_TRUE(service_.endpoint_name(service_.source(1), name));
  EXPECT_EQ(name, "C src");
  // An index past the end or below zero yields the null handle 0 instead of an endpoint.
  EXPECT_EQ(service_.destination(2), 0u);
  EXPECT_EQ(service_.destination(-1), 0u);

  const host::MidiHandle old_a = service_.destination(0);
  // After A is removed and added again, its old handle names nothing. The new A comes after B, at
  // index 1.
  service_.remove_device(a);
  service_.add_device({"A", "A src", nullptr});
  EXPECT_EQ(service_.number_of_destinations(), 2);
  EXPECT_FALSE(service_.endpoint_name(old_a, name));
  EXPECT_NE(service_.destination(1), old_a);
  EXPECT_TRUE(service_.endpoint_name(service_.destination(1), name));
  EXPECT_EQ(name, "A");
}

// The fixture's client and its out_ port are already counted. A port asked for under client 0 is
// not created.
TEST_F(VirtualMidiTest, CountsClientsPortsAndConnections) {
  const int id = service_.add_device({"D", "D", nullptr});
  EXPECT_EQ(service_.open_clients(), 1);
  EXPECT_EQ(service_.open_ports(), 1);
  EXPECT_EQ(service_.create_output_port(0, "no client"), 0u);

  Inbox inbox;
  const host::MidiHandle in = listen(inbox, service_.source(0));
  // Neither a repeat connection nor a connection to an unknown source adds to the count of one.
  service_.connect_source(in, service_.source(0));  // already connected
  service_.connect_source(in, 12345);               // no such source
  EXPECT_EQ(service_.open_ports(), 2);
  EXPECT_EQ(service_.connections(), 1);

  service_.remove_device(id);  // a source that is gone is connected to nothing
  EXPECT_EQ(service_.connections(), 0);
  service_.dispose_port(in);
  // Disposing the same port twice has no further effect on the count.
  service_.dispose_port(in);
  service_.dispose_port(out_);
  EXPECT_EQ(service_.open_ports(), 0);
  service_.dispose_client(client_);
  EXPECT_EQ(service_.open_clients(), 0);

  // Fault injection: while it is set, create_client returns the null handle.
  service_.set_client_creation_fails(true);
  EXPECT_EQ(service_.create_client("again"), 0u);
}

// A send is handed to the device and completed before send_sysex returns on virtual time; what
// the device answers arrives exactly when the clock reaches its due time, in the order queued,
// on the service's thread.
TEST_F(VirtualMidiTest, SendsAndDeliveriesKeepStepWithTheClock) {
  // Sent at t=100, the answers are due at 130, 110 and 150. At 129 nothing has arrived, although
  // the 10 ms answer was due at 110. It waits behind the first, so both arrive at 130, and the
  // third arrives at 150.
  Scripted device;
  device.answers = {
      {{0xF0, 0x01, 0xF7}, 30, 0}, {{0xF0, 0x02, 0xF7}, 10, 0}, {{0xF0, 0x03, 0xF7}, 50, 0}};
  service_.add_device({"D", "D", &device});
  Inbox inbox;
  listen(inbox, service_.source(0));

  clock_.advance(100);
  Bytes bytes{0xF0, 0x7F, 0xF7};
  auto request = send(service_.destination(0), bytes);
  // The send is complete as soon as send_sysex returns, without the clock moving.
  EXPECT_TRUE(request->complete.load());

  clock_.advance(29);
  {
    std::lock_guard lock(inbox.mutex);
    EXPECT_TRUE(inbox.lists.empty());
  }
  clock_.advance(1);
  clock_.advance(20);
  std::lock_guard lock(inbox.mutex);
  ASSERT_EQ(inbox.lists.size(), 3u);
  EXPECT_EQ(inbox.lists[0], (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
  EXPECT_EQ(inbox.lists[1],
            (std::vector<Bytes>{{0xF0, 0x02, 0xF7}}));  // queued second: not earlier
  EXPECT_EQ(inbox.lists[2], (std::vector<Bytes>{{0xF0, 0x03, 0xF7}}));
  EXPECT_EQ(inbox.times, (std::vector<std::uint64_t>{130, 130, 150}));
  // Deliveries are made on a thread other than the test's own.
  EXPECT_NE(inbox.thread, std::this_thread::get_id());
}

TEST_F(VirtualMidiTest, PacketsAndEveryConnectedPort) {
  Scripted device;
  // The empty answer still arrives as a list of one empty packet, and each of the two ports
  // connected to the source gets both lists.
  device.answers = {{{1, 2, 3, 4, 5}, 0, 2}, {{}, 0, 0}};
  service_.add_device({"D", "D", &device});
  Inbox first;
  Inbox second;
  listen(first, service_.source(0));
  listen(second, service_.source(0));
  Bytes bytes{0xF0, 0xF7};
  send(service_.destination(0), bytes);
  for (Inbox* inbox : {&first, &second}) {
    std::lock_guard lock(inbox->mutex);
    ASSERT_EQ(inbox->lists.size(), 2u);
    EXPECT_EQ(inbox->lists[0], (std::vector<Bytes>{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(inbox->lists[1], std::vector<Bytes>{Bytes{}});  // one empty packet
  }
}

// Changing the caller's buffer after the send leaves the recorded send and what the device
// received unchanged, which shows the bytes were copied when send_sysex was called.
TEST_F(VirtualMidiTest, SentBytesAreCopiedAtTheSend) {
  Responder device;
  service_.add_device({"D", "D", &device});
  Bytes bytes{0xF0, 0x01, 0xF7};
  send(service_.destination(0), bytes);
  bytes[1] = 0x55;
  ASSERT_EQ(service_.sent().size(), 1u);
  EXPECT_EQ(service_.sent()[0].destination, "D");
  EXPECT_EQ(service_.sent()[0].bytes, (Bytes{0xF0, 0x01, 0xF7}));
  EXPECT_EQ(device.received(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
}

// A destination without a device still completes the send. The leaving device drops the
// destination count to 1 and its source's connection, and its answer, due at 5, is still absent at
// 10.
TEST_F(VirtualMidiTest, SendsToSilentOrVanishedDevicesCompleteAndGoNowhere) {
  Scripted leaving;
  leaving.answers = {{{0xF0, 0x01, 0xF7}, 5, 0}};
  leaving.vanish = true;
  service_.add_device({"Silent", "Silent", nullptr});
  service_.add_device({"Leaving", "Leaving", &leaving});
  Inbox inbox;
  listen(inbox, service_.source(1));
  const host::MidiHandle leaving_dest = service_.destination(1);

  Bytes bytes{0xF0, 0xF7};
  EXPECT_TRUE(send(service_.destination(0), bytes)->complete.load());
  EXPECT_TRUE(send(leaving_dest, bytes)->complete.load());
  EXPECT_EQ(service_.number_of_destinations(), 1);  // gone once the send was handed over
  EXPECT_EQ(service_.connections(), 0);
  clock_.advance(10);
  EXPECT_TRUE(inbox.lists.empty());

  // A send to the stale handle still completes, but with kDisconnected, and it is logged with an
  // empty destination name.
  const auto again = send(leaving_dest, bytes);
  EXPECT_TRUE(again->complete.load());
  EXPECT_EQ(again->result, host::SendResult::kDisconnected);
  EXPECT_EQ(service_.sent().back().destination, "");
}

// Unplugging tells the client at once, and what went stays gone; a device that takes messages
// only from a connected port refuses the others, and says so.
TEST_F(VirtualMidiTest, UnpluggingIsToldAndAConnectionCanBeNeeded) {
  // The callback is a lambda with no captures, so it converts to the plain function pointer the
  // service takes. Any message ID other than object-added is counted as a removal.
  struct Told {
    int added = 0;
    int removed = 0;
  } told;
  service_.set_notification_proc(
      [](const host::MIDINotification* message, void* ref_con) {
        auto* t = static_cast<Told*>(ref_con);
        ++(message->messageID == host::MIDINotificationMessageID::kMIDIMsgObjectAdded ? t->added
                                                                                      : t->removed);
      },
      &told);
  // A device added with these extra fields reports the address "24:0", and it refuses sends from
  // out_ until connect_destination links the two.
  const int id = service_.add_device({"Kernel port", "Kernel port", nullptr, "24:0", true});
  EXPECT_EQ(told.added, 1);
  const host::MidiHandle destination = service_.destination(0);
  std::string address;
  ASSERT_TRUE(service_.endpoint_address(destination, address));
  EXPECT_EQ(address, "24:0");

  Bytes bytes{0xF0, 0xF7};
  const auto refused = send(destination, bytes);
  EXPECT_TRUE(refused->complete.load());
  EXPECT_EQ(refused->result, host::SendResult::kRefused);
  // The refusal still completes the request and carries a failure text that mentions "not
  // connected".
  EXPECT_NE(std::string(refused->failure).find("not connected"), std::string::npos);
  ASSERT_TRUE(service_.connect_destination(out_, destination));
  EXPECT_EQ(send(destination, bytes)->result, host::SendResult::kSent);

  EXPECT_FALSE(service_.endpoint_gone(destination));
  service_.remove_device(id);
  EXPECT_EQ(told.removed, 1);
  // Once removed, the old handle stays gone even after a device with the same name and address is
  // added. Only the new handle is live.
  EXPECT_TRUE(service_.endpoint_gone(destination));
  service_.add_device({"Kernel port", "Kernel port", nullptr, "24:0", true});
  EXPECT_TRUE(service_.endpoint_gone(destination)) << "a device plugged back in is another one";
  EXPECT_FALSE(service_.endpoint_gone(service_.destination(0)));
}

TEST_F(VirtualMidiTest, RefusedAndNeverCompletedSends) {
  service_.add_device({"D", "D", nullptr});
  Bytes bytes{0xF0, 0xF7};
  bool accepted = true;

  // While sends are refused, send_sysex returns false and the request is never marked complete.
  service_.set_sends_refused(true);
  EXPECT_FALSE(send(service_.destination(0), bytes, &accepted)->complete.load());
  EXPECT_FALSE(accepted);
  service_.set_sends_refused(false);

  auto request = std::make_unique<host::MIDISysexSendRequest>();
  request->data = bytes.data();
  request->bytesToSend = 2;
  // The handle passed must be an output port; a client handle is rejected.
  EXPECT_FALSE(service_.send_sysex(client_, request.get()));  // not an output port

  // Here the send is accepted but never completes, however far the clock moves. cancel_send must
  // come before the request is freed, so that the later advance cannot reach the freed request.
  service_.set_sends_never_complete(true);
  auto stalled = send(service_.destination(0), bytes, &accepted);
  EXPECT_TRUE(accepted);
  clock_.advance(10000);
  EXPECT_FALSE(stalled->complete.load());
  service_.cancel_send(stalled.get());
  stalled.reset();  // the service no longer touches it
  clock_.advance(10);
}

// After a disconnection returns, the port gets nothing more from that source.
TEST_F(VirtualMidiTest, DisconnectedPortReceivesNothing) {
  Scripted device;
  device.answers = {{{0xF0, 0x01, 0xF7}, 5, 0}};
  service_.add_device({"D", "D", &device});
  Inbox inbox;
  const host::MidiHandle in = listen(inbox, service_.source(0));
  Bytes bytes{0xF0, 0xF7};
  // The answer is due 5 ms after the send. Disconnecting before then means the port never receives
  // it, even once the clock has passed that time.
  send(service_.destination(0), bytes);
  service_.disconnect_source(in, service_.source(0));
  clock_.advance(10);
  EXPECT_TRUE(inbox.lists.empty());
}

// On a real-time clock deliveries are made when they are due, and settle waits for them.
TEST(VirtualMidiRealTimeTest, DeliversInRealTime) {
  // On a steady clock the test cannot advance time. It spins until the send is complete (the
  // acquire load pairs with the service's store), polls the inbox every millisecond, and then
  // calls settle before checking that exactly one list arrived.
  host::SteadyClock clock;
  host::VirtualMidiService service(clock);
  Scripted device;
  device.answers = {{{0xF0, 0x01, 0xF7}, 5, 0}};
  service.add_device({"D", "D", &device});
  const host::MidiHandle client = service.create_client("c");
  const host::MidiHandle out = service.create_output_port(client, "out");
  Inbox inbox;
  inbox.clock = &clock;
  const host::MidiHandle in = service.create_input_port(client, "in", &Inbox::read, &inbox);
  service.connect_source(in, service.source(0));

  Bytes bytes{0xF0, 0xF7};
  host::MIDISysexSendRequest request;
  request.destination = service.destination(0);
  request.data = bytes.data();
  request.bytesToSend = 2;
  ASSERT_TRUE(service.send_sysex(out, &request));
  while (!request.complete.load(std::memory_order_acquire)) std::this_thread::yield();
  for (;;) {
    {
      std::lock_guard lock(inbox.mutex);
      if (!inbox.lists.empty()) break;
    }
    clock.sleep_ms(1);
  }
  service.settle();
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.lists.size(), 1u);
}

}  // namespace
}  // namespace midi_test
