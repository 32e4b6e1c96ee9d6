// The bookkeeping every MIDI service keeps alike: the client and its ports, the endpoints as
// listed with handles that are never reused, endpoints that went, and the notices of endpoints
// coming and going passed from a service thread to the main thread.
#include "host/midi/handle_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::MidiHandle;

struct Port {
  bool input;
  std::size_t slot;
  int id;  // what a backend would reach the port by
};
struct Endpoint {
  std::string name;
  int place;  // what a backend would make the address from
};
using Key = std::string;
using Tables = host::HandleTables<Port, Key, Endpoint>;

constexpr std::size_t kSlots = 3;

// Lists `keys` as the destinations, each named after its key.
std::vector<MidiHandle> list_destinations(Tables& tables, const std::vector<Key>& keys) {
  tables.start_listing(tables.destinations());
  std::vector<MidiHandle> handles;
  int place = 0;
  for (const Key& key : keys) {
    handles.push_back(tables.list_endpoint(tables.destinations(), key, Endpoint{key, place++}));
  }
  return handles;
}

TEST(HandleTables, TheClientIsOneAtATimeAndEndingItDisposesEveryPortItHolds) {
  Tables tables;
  EXPECT_FALSE(tables.has_client());
  EXPECT_FALSE(tables.is_client(0));
  const MidiHandle client = tables.add_client();
  EXPECT_NE(client, 0u);
  EXPECT_TRUE(tables.has_client());
  EXPECT_TRUE(tables.is_client(client));
  EXPECT_FALSE(tables.is_client(0));
  EXPECT_FALSE(tables.is_client(client + 1));

  const MidiHandle out = tables.add_port(Port{false, 0, 10});
  const MidiHandle in = tables.add_port(Port{true, 0, 11});
  std::vector<MidiHandle> disposed;
  const auto dispose = [&](MidiHandle port) {
    disposed.push_back(port);
    tables.take_port(port);
  };
  EXPECT_FALSE(tables.end_client(client + 100, dispose));  // not the client handed out
  EXPECT_TRUE(disposed.empty());
  EXPECT_TRUE(tables.has_client());

  EXPECT_TRUE(tables.end_client(client, dispose));
  EXPECT_EQ(std::set<MidiHandle>(disposed.begin(), disposed.end()),
            (std::set<MidiHandle>{out, in}));
  EXPECT_FALSE(tables.has_client());
  EXPECT_FALSE(tables.is_client(client));
  EXPECT_EQ(tables.find_port(out, false), nullptr);
  EXPECT_EQ(tables.find_port(in, true), nullptr);
  EXPECT_NE(tables.add_client(), client);  // the next client is another
}

TEST(HandleTables, PortsAreFoundByHandleAndDirectionAndTakeTheLowestFreeSlot) {
  Tables tables;
  EXPECT_EQ(tables.free_slot<kSlots>(true), 0u);
  const MidiHandle in0 = tables.add_port(Port{true, tables.free_slot<kSlots>(true), 1});
  const MidiHandle in1 = tables.add_port(Port{true, tables.free_slot<kSlots>(true), 2});
  // The directions count their slots apart.
  EXPECT_EQ(tables.free_slot<kSlots>(false), 0u);
  const MidiHandle out0 = tables.add_port(Port{false, tables.free_slot<kSlots>(false), 3});
  EXPECT_EQ(tables.free_slot<kSlots>(true), 2u);
  tables.add_port(Port{true, tables.free_slot<kSlots>(true), 4});
  EXPECT_EQ(tables.free_slot<kSlots>(true), kSlots);  // all held
  ASSERT_TRUE(tables.take_port(in0));
  EXPECT_EQ(tables.free_slot<kSlots>(true), 0u);  // the lowest free again

  ASSERT_NE(tables.find_port(in1, true), nullptr);
  EXPECT_EQ(tables.find_port(in1, true)->id, 2);
  EXPECT_EQ(tables.find_port(in1, false), nullptr);  // an input is no output
  EXPECT_EQ(tables.find_port(out0, true), nullptr);
  EXPECT_EQ(tables.find_port(in0, true), nullptr);  // taken
  EXPECT_FALSE(tables.take_port(in0));              // taken once only
  const std::optional<Port> taken = tables.take_port(out0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 3);
}

TEST(HandleTables, AListingKeepsAKnownEndpointsHandleAndBringsItsRecordUpToDate) {
  Tables tables;
  const std::vector<MidiHandle> first = list_destinations(tables, {"A", "B"});
  ASSERT_EQ(tables.destinations().size(), 2);
  EXPECT_EQ(tables.destinations().at(0), first[0]);
  EXPECT_EQ(tables.destinations().at(1), first[1]);
  EXPECT_NE(first[0], first[1]);

  const std::vector<MidiHandle> second = list_destinations(tables, {"C", "B", "A"});
  ASSERT_EQ(tables.destinations().size(), 3);  // emptied first, then listed anew
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(second[2], first[0]);
  EXPECT_NE(second[0], first[0]);
  EXPECT_NE(second[0], first[1]);
  EXPECT_EQ(tables.destinations().at(0), second[0]);  // in the order of the last listing
  ASSERT_NE(tables.find_endpoint(first[0]), nullptr);
  EXPECT_EQ(tables.find_endpoint(first[0])->place, 2);  // the record as listed last
  ASSERT_NE(tables.endpoint_under("A"), nullptr);
  EXPECT_EQ(tables.endpoint_under("A")->place, 2);

  for (const std::int32_t outside : {-1, 3, 1000}) {
    EXPECT_EQ(tables.destinations().at(outside), 0u) << outside;
  }
  EXPECT_EQ(tables.sources().size(), 0);  // the directions are listed apart
  EXPECT_EQ(tables.sources().at(0), 0u);
  EXPECT_EQ(tables.find_endpoint(0), nullptr);
  EXPECT_EQ(tables.endpoint_under("D"), nullptr);
}

// Client, ports and endpoints share one sequence of handles, and none comes back: a key the
// tables forgot gets a new handle at its next listing.
TEST(HandleTables, HandlesAreNeverReused) {
  Tables tables;
  std::vector<MidiHandle> handed = {tables.add_client(), tables.add_port(Port{true, 0, 1})};
  tables.take_port(handed.back());
  handed.push_back(tables.add_port(Port{true, 0, 1}));
  for (const MidiHandle handle : list_destinations(tables, {"A", "B"})) handed.push_back(handle);
  tables.forget("A");
  EXPECT_EQ(tables.endpoint_under("A"), nullptr);
  const std::vector<MidiHandle> again = list_destinations(tables, {"A", "B"});
  EXPECT_EQ(again[1], handed[4]);  // B was not forgotten
  handed.push_back(again[0]);
  EXPECT_EQ(std::set<MidiHandle>(handed.begin(), handed.end()).size(), handed.size());
  EXPECT_FALSE(tables.is_gone(handed[3]));  // forgotten is not gone
}

// HandleTables never forgets a handle that went: an endpoint that comes back under the same key
// is another endpoint with a handle of its own, and the old handle stays gone (a service's
// endpoint_gone answers from this).
TEST(HandleTables, AHandleThatWentStaysGone) {
  Tables tables;
  const std::vector<MidiHandle> first = list_destinations(tables, {"KLT50", "Synth"});
  tables.mark_gone("KLT50");
  EXPECT_TRUE(tables.is_gone(first[0]));
  EXPECT_FALSE(tables.is_gone(first[1]));
  EXPECT_EQ(tables.endpoint_under("KLT50"), nullptr);
  ASSERT_NE(tables.find_endpoint(first[0]), nullptr);  // still known, as gone
  EXPECT_EQ(tables.find_endpoint(first[0])->name, "KLT50");

  const std::vector<MidiHandle> back = list_destinations(tables, {"KLT50", "Synth"});
  EXPECT_NE(back[0], first[0]);
  EXPECT_FALSE(tables.is_gone(back[0]));
  EXPECT_EQ(back[1], first[1]);
  EXPECT_TRUE(tables.is_gone(first[0]));  // for good
  for (int listing = 0; listing < 3; ++listing) list_destinations(tables, {"KLT50", "Synth"});
  EXPECT_TRUE(tables.is_gone(first[0]));
  EXPECT_EQ(tables.destinations().at(0), back[0]);

  tables.mark_gone("never listed");  // nothing to mark
  EXPECT_FALSE(tables.is_gone(back[0]));
  EXPECT_FALSE(tables.is_gone(0));
}

TEST(HandleTables, MarkGoneIfMarksEveryEndpointItMatchesAndNoOther) {
  Tables tables;
  const std::vector<MidiHandle> handles =
      list_destinations(tables, {"KLT50:in", "KLT50:thru", "Synth:in"});
  tables.mark_gone_if([](const Key& key) { return key.starts_with("KLT50:"); });
  EXPECT_TRUE(tables.is_gone(handles[0]));
  EXPECT_TRUE(tables.is_gone(handles[1]));
  EXPECT_FALSE(tables.is_gone(handles[2]));
  const std::vector<MidiHandle> back = list_destinations(tables, {"KLT50:in"});
  EXPECT_NE(back[0], handles[0]);
  EXPECT_TRUE(tables.is_gone(handles[0]));
}

// Names and addresses longer than the transport takes (kMaxEndpointNameBytes) are not handed out.
TEST(HandleTables, NamesAndAddressesAreHandedOutUpToTheTransportsLimit) {
  const std::string longest(host::kMaxEndpointNameBytes, 'n');
  const std::string too_long(host::kMaxEndpointNameBytes + 1, 'n');
  Tables tables;
  const std::vector<MidiHandle> handles = list_destinations(tables, {"KLT50", longest, too_long});
  const auto address_of = [](const Endpoint& e) { return e.name + ":" + std::to_string(e.place); };

  std::string name = "unchanged";
  EXPECT_TRUE(tables.endpoint_name(handles[0], name));
  EXPECT_EQ(name, "KLT50");
  EXPECT_TRUE(tables.endpoint_name(handles[1], name));
  EXPECT_EQ(name, longest);
  name = "unchanged";
  EXPECT_FALSE(tables.endpoint_name(handles[2], name));
  EXPECT_FALSE(tables.endpoint_name(0, name));
  EXPECT_FALSE(tables.endpoint_name(handles[2] + 100, name));
  EXPECT_EQ(name, "unchanged");

  std::string address = "unchanged";
  EXPECT_TRUE(tables.endpoint_address(handles[0], address, address_of));
  EXPECT_EQ(address, "KLT50:0");
  // The name fits, the address made from it does not.
  const std::string fits_alone(host::kMaxEndpointNameBytes - 1, 'a');
  const MidiHandle near_limit =
      tables.list_endpoint(tables.destinations(), fits_alone, Endpoint{fits_alone, 7});
  EXPECT_TRUE(tables.endpoint_name(near_limit, name));
  address = "unchanged";
  EXPECT_FALSE(tables.endpoint_address(near_limit, address, address_of));
  EXPECT_FALSE(tables.endpoint_address(0, address, address_of));
  EXPECT_EQ(address, "unchanged");
}

// ---- EndpointNotices ----

struct Told {
  std::vector<host::MIDINotificationMessageID> ids;
  std::vector<std::uint32_t> sizes;
};
void record(const host::MIDINotification* message, void* ref_con) {
  auto* told = static_cast<Told*>(ref_con);
  told->ids.push_back(message->messageID);
  told->sizes.push_back(message->messageSize);
}

TEST(EndpointNotices, TellTheProcedureAtOnceAndQueueWhatWentForTheMainThread) {
  using ID = host::MIDINotificationMessageID;
  host::EndpointNotices<std::string> notices;
  Told told;
  notices.set_proc(&record, &told);
  notices.added();
  notices.removed("KLT50");
  notices.removed("Synth");
  EXPECT_EQ(told.ids, (std::vector<ID>{ID::kMIDIMsgObjectAdded, ID::kMIDIMsgObjectRemoved,
                                       ID::kMIDIMsgObjectRemoved}));
  EXPECT_EQ(told.sizes, std::vector<std::uint32_t>(3, sizeof(host::MIDINotification)));
  EXPECT_EQ(notices.take_removed(), (std::vector<std::string>{"KLT50", "Synth"}));
  EXPECT_TRUE(notices.take_removed().empty());  // taken once

  // Without a procedure nothing is told, and what went is still queued.
  notices.set_proc(nullptr, nullptr);
  notices.added();
  notices.removed("Drums");
  EXPECT_EQ(told.ids.size(), 3u);
  EXPECT_EQ(notices.take_removed(), (std::vector<std::string>{"Drums"}));
}

// Once set_proc has returned, the procedure it replaced is never called again: a client's
// procedure and what it points to may go right after the client is disposed.
TEST(EndpointNotices, NoReplacedProcedureRunsOnceSetProcHasReturned) {
  constexpr int kMaxYields = 1000000;
  constexpr int kCallsOfTheNext = 100;
  const auto count = [](const host::MIDINotification*, void* ref_con) {
    static_cast<std::atomic<int>*>(ref_con)->fetch_add(1);
  };
  host::EndpointNotices<int> notices;
  std::atomic<int> replaced{0};
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  notices.set_proc(count, &replaced);
  std::thread service([&] {
    while (!stop.load()) notices.added();
  });
  for (int i = 0; i < kMaxYields && replaced.load() == 0; ++i) std::this_thread::yield();
  notices.set_proc(count, &next);
  const int calls_when_replaced = replaced.load();
  for (int i = 0; i < kMaxYields && next.load() < kCallsOfTheNext; ++i) std::this_thread::yield();
  stop.store(true);
  service.join();
  EXPECT_GT(calls_when_replaced, 0);
  EXPECT_GT(next.load(), 0);
  EXPECT_EQ(replaced.load(), calls_when_replaced);
}

}  // namespace
