// The merge of several MIDI services, on two virtual services.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "host/clock/virtual_clock.h"
#include "host/midi/merged_service.h"
#include "host/midi/virtual/virtual_midi.h"

namespace {

using host::MidiHandle;

// Answers every message with the same bytes.
class EchoDevice final : public host::VirtualDevice {
 public:
  // Copies the received bytes into a new vector and sends them straight back out; connecting an
  // input port to B1 is how the tests see their own sends come back as replies.
  void receive(const std::uint8_t* data, std::size_t length, host::VirtualOutput& out) override {
    out.send(std::vector<std::uint8_t>(data, data + length), 0);
  }
};

// Keeps appending across calls and packets, so successive replies arrive here as one run of bytes
// in arrival order.
struct Received {
  std::vector<std::uint8_t> bytes;
};

// Input-port procedure: ref_con is the Received given to create_input_port, and every packet of
// the list is appended in order; the third argument is not used.
void collect(const host::MIDIPacketList* list, void* ref_con, void*) {
  auto* received = static_cast<Received*>(ref_con);
  for (std::uint32_t p = 0; p < list->numPackets; ++p) {
    const auto& packet = list->packet[p];
    received->bytes.insert(received->bytes.end(), packet.data, packet.data + packet.length);
  }
}

// count_completion gets no reference of its own, so the count has to live at namespace scope;
// SetUp sets it back to 0 so each test counts only its own completions.
std::atomic<int> completions{0};
void count_completion(host::MIDISysexSendRequest*) {
  completions.fetch_add(1);
}

class MergedServiceTest : public ::testing::Test {
 protected:
  // The raw pointers are taken before the unique_ptrs are moved into the merged service, so tests
  // can still configure and inspect each virtual service; a is pushed first, which is the order
  // the listing test expects.
  void SetUp() override {
    auto a = std::make_unique<host::VirtualMidiService>(clock_);
    auto b = std::make_unique<host::VirtualMidiService>(clock_);
    a_ = a.get();
    b_ = b.get();
    a_->add_device({"A1", "A1", nullptr});
    // The test below expects only two sources, A1 and B1, so this device with an empty second name
    // shows up as a destination only.
    a_->add_device({"A2 synth", "", nullptr});
    b_->add_device({"B1", "B1", &echo_});
    std::vector<std::unique_ptr<host::MidiService>> services;
    services.push_back(std::move(a));
    services.push_back(std::move(b));
    merged_ = host::merge_services(std::move(services));
    completions.store(0);
  }

  // Walks the destinations by index; every name lookup is expected to succeed.
  std::vector<std::string> destination_names() {
    std::vector<std::string> names;
    const std::int32_t count = merged_->number_of_destinations();
    for (std::int32_t i = 0; i < count; ++i) {
      std::string name;
      EXPECT_TRUE(merged_->endpoint_name(merged_->destination(i), name));
      names.push_back(name);
    }
    return names;
  }

  // Sends `bytes` to the destination called `name` through `port`.
  bool send(MidiHandle port, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Uses the first destination with that name, and returns false when no name matches or
    // send_sysex refuses.
    const std::int32_t count = merged_->number_of_destinations();
    for (std::int32_t i = 0; i < count; ++i) {
      std::string found;
      if (!merged_->endpoint_name(merged_->destination(i), found) || found != name) continue;
      request_.destination = merged_->destination(i);
      request_.data = bytes.data();
      request_.bytesToSend = static_cast<std::uint32_t>(bytes.size());
      // Cleared before each send so a later check of complete reflects this send alone, since
      // request_ is reused.
      request_.complete.store(false);
      request_.completionProc = &count_completion;
      return merged_->send_sysex(port, &request_);
    }
    return false;
  }

  // Returns 0, the no-endpoint handle, when no source has that name.
  MidiHandle source_named(const std::string& name) {
    const std::int32_t count = merged_->number_of_sources();
    for (std::int32_t i = 0; i < count; ++i) {
      std::string found;
      if (merged_->endpoint_name(merged_->source(i), found) && found == name) {
        return merged_->source(i);
      }
    }
    return 0;
  }

  // clock_ and echo_ are declared before merged_, so they are destroyed after it and outlive the
  // services that were handed them.
  host::VirtualClock clock_;
  EchoDevice echo_;
  host::VirtualMidiService* a_ = nullptr;
  host::VirtualMidiService* b_ = nullptr;
  std::unique_ptr<host::MidiService> merged_;
  // A member rather than a local, so it stays alive after send returns, until the service
  // completes or cancels it.
  host::MIDISysexSendRequest request_;
};

TEST_F(MergedServiceTest, ListsTheFirstServicesEndpointsThenTheSeconds) {
  EXPECT_EQ(destination_names(), (std::vector<std::string>{"A1", "A2 synth", "B1"}));
  ASSERT_EQ(merged_->number_of_sources(), 2);
  std::string name;
  EXPECT_TRUE(merged_->endpoint_name(merged_->source(1), name));
  EXPECT_EQ(name, "B1");

  // Every endpoint has its own handle, 0 is none, and indexes outside the lists give none.
  const MidiHandle a1 = merged_->destination(0), b1 = merged_->destination(2);
  EXPECT_NE(a1, 0u);
  EXPECT_NE(b1, 0u);
  EXPECT_NE(a1, b1);
  EXPECT_NE(merged_->source(0), merged_->source(1));
  // One past the three destinations and a negative index both give 0.
  EXPECT_EQ(merged_->destination(3), 0u);
  EXPECT_EQ(merged_->destination(-1), 0u);
  EXPECT_FALSE(merged_->endpoint_name(0, name));
  EXPECT_FALSE(merged_->endpoint_name(0xFE000001u, name));  // a service that does not exist
}

TEST_F(MergedServiceTest, SendsThroughTheServiceThatOwnsTheDestinationAndDeliversItsReply) {
  const MidiHandle client = merged_->create_client("MIDI Echo");
  ASSERT_NE(client, 0u);
  const MidiHandle out = merged_->create_output_port(client, "Vexa Output");
  Received received;
  const MidiHandle in = merged_->create_input_port(client, "Vexa Input", &collect, &received);
  ASSERT_NE(out, 0u);
  ASSERT_NE(in, 0u);
  // Two ports in each service, so the merged client and its ports exist in both.
  EXPECT_EQ(a_->open_ports(), 2);
  EXPECT_EQ(b_->open_ports(), 2);

  // Only B, which owns B1, gets the connection.
  merged_->connect_source(in, source_named("B1"));
  EXPECT_EQ(b_->connections(), 1);
  EXPECT_EQ(a_->connections(), 0);

  // The caller's request record is used again for every send, as the transport does.
  const std::vector<std::uint8_t> first = {0xF0, 0x01, 0xF7}, second = {0xF0, 0x02, 0x03, 0xF7};
  // Trace: first goes to B1 and is echoed; second goes to A1, which has no device and so no reply;
  // second goes to B1 and is echoed. Each settle lets that service finish, so complete is set and
  // completions reaches 3.
  ASSERT_TRUE(send(out, "B1", first));
  b_->settle();
  EXPECT_TRUE(request_.complete.load());
  ASSERT_TRUE(send(out, "A1", second));
  a_->settle();
  EXPECT_TRUE(request_.complete.load());
  ASSERT_TRUE(send(out, "B1", second));
  b_->settle();
  EXPECT_TRUE(request_.complete.load());
  EXPECT_EQ(completions.load(), 3);

  ASSERT_EQ(b_->sent().size(), 2u);
  EXPECT_EQ(b_->sent()[0].destination, "B1");
  EXPECT_EQ(b_->sent()[0].bytes, first);
  ASSERT_EQ(a_->sent().size(), 1u);
  EXPECT_EQ(a_->sent()[0].destination, "A1");

  // Replies are checked only once virtual time has advanced: first then second, 3 + 4 = 7 bytes.
  clock_.advance(1);
  std::vector<std::uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(received.bytes, both);

  merged_->disconnect_source(in, source_named("B1"));
  EXPECT_EQ(b_->connections(), 0);
  merged_->dispose_port(in);
  merged_->dispose_port(out);
  merged_->dispose_client(client);
  // After disposing ports and client, nothing is left open in either service.
  EXPECT_EQ(a_->open_ports() + b_->open_ports(), 0);
  EXPECT_EQ(a_->open_clients() + b_->open_clients(), 0);
}

TEST_F(MergedServiceTest, DisposingTheClientReleasesItsPortsInEveryService) {
  const MidiHandle client = merged_->create_client("MIDI Echo");
  merged_->create_output_port(client, "Vexa Output");
  // The nullptr ref_con is never read, since no source is connected and collect never runs.
  merged_->create_input_port(client, "Vexa Input", &collect, nullptr);
  merged_->dispose_client(client);
  EXPECT_EQ(a_->open_ports() + b_->open_ports(), 0);
  EXPECT_EQ(a_->open_clients() + b_->open_clients(), 0);
  // Expected to release nothing and not fail.
  merged_->dispose_client(client);  // a second time: nothing left to release
}

TEST_F(MergedServiceTest, AServiceWhoseClientFailsIsLeftOut) {
  // A's client fails while B's succeeds, so the merged client still exists, with ports only in B.
  a_->set_client_creation_fails(true);
  const MidiHandle client = merged_->create_client("MIDI Echo");
  ASSERT_NE(client, 0u);
  const MidiHandle out = merged_->create_output_port(client, "Vexa Output");
  ASSERT_NE(out, 0u);
  EXPECT_EQ(a_->open_ports(), 0);
  EXPECT_EQ(b_->open_ports(), 1);

  // The left-out service's endpoints are still seen, but nothing goes to them.
  EXPECT_EQ(destination_names().size(), 3u);
  EXPECT_FALSE(send(out, "A1", {0xF0, 0xF7}));
  EXPECT_TRUE(send(out, "B1", {0xF0, 0xF7}));

  b_->set_client_creation_fails(true);
  // Only when every service fails is the merged client 0.
  EXPECT_EQ(merged_->create_client("MIDI Echo"), 0u);
}

TEST(MergedServiceEmpty, WithNoServicesTheClientAndPortsExistButSeeNothing) {
  auto merged = host::merge_services({});
  const MidiHandle client = merged->create_client("MIDI Echo");
  EXPECT_NE(client, 0u);
  EXPECT_NE(merged->create_output_port(client, "Vexa Output"), 0u);
  EXPECT_EQ(merged->number_of_destinations(), 0);
  EXPECT_EQ(merged->number_of_sources(), 0);
  EXPECT_EQ(merged->destination(0), 0u);
  merged->dispose_client(client);
}

TEST_F(MergedServiceTest, ACancelledSendFreesTheWayForTheNext) {
  const MidiHandle client = merged_->create_client("MIDI Echo");
  const MidiHandle out = merged_->create_output_port(client, "Vexa Output");
  b_->set_sends_never_complete(true);
  ASSERT_TRUE(send(out, "B1", {0xF0, 0x05, 0xF7}));
  b_->settle();
  EXPECT_FALSE(request_.complete.load());
  // While it is in flight, no second send is taken.
  host::MIDISysexSendRequest other;
  other.destination = merged_->destination(0);
  // Refused even though it names a different destination, in A: one send at a time across the
  // whole merged service.
  EXPECT_FALSE(merged_->send_sysex(out, &other));

  merged_->cancel_send(&request_);
  ASSERT_TRUE(send(out, "A1", {0xF0, 0x06, 0xF7}));
  a_->settle();
  EXPECT_TRUE(request_.complete.load());
  // The cancelled send did not reach count_completion; only the A1 send is counted.
  EXPECT_EQ(completions.load(), 1);
}

TEST_F(MergedServiceTest, ASendTheServiceRefusesIsRefusedAndBlocksNothing) {
  const MidiHandle client = merged_->create_client("MIDI Echo");
  const MidiHandle out = merged_->create_output_port(client, "Vexa Output");
  b_->set_sends_refused(true);
  // B's refusal comes back as false and leaves no send in flight, so A1 is still taken next.
  EXPECT_FALSE(send(out, "B1", {0xF0, 0xF7}));
  EXPECT_TRUE(send(out, "A1", {0xF0, 0xF7}));
  // A port that is not ours, or a destination handle of no service, is refused.
  request_.destination = merged_->destination(0);
  // Port 0 is none, and 0xFE000001 belongs to no service.
  EXPECT_FALSE(merged_->send_sysex(0, &request_));
  request_.destination = 0xFE000001u;
  EXPECT_FALSE(merged_->send_sysex(out, &request_));
}

}  // namespace
