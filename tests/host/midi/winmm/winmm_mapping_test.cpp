// WinMM's short messages as bytes, and its devices as endpoints: names in order, addresses, and
// what two listings tell of devices coming and going.
#include "host/midi/winmm/winmm_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::winmm::compare_listings;
using host::winmm::endpoint_address;
using host::winmm::Listing;
using host::winmm::ordinals_by_name;
using host::winmm::short_message_bytes;
using host::winmm::still_listed;

TEST(WinmmShortMessage, TakesAsManyBytesAsTheStatusCallsFor) {
  const struct {
    std::uint32_t packed;  // as MIM_DATA hands it over: status in the low byte
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {0x00403C90, {0x90, 0x3C, 0x40}},  // note on
      {0x00007F80, {0x80, 0x7F, 0x00}},  // note off, a data byte of 0 kept
      {0x00000AC5, {0xC5, 0x0A}},        // program change
      {0x000040D0, {0xD0, 0x40}},        // channel pressure
      {0x00007FE0, {0xE0, 0x7F, 0x00}},  // pitch bend
      {0x000021F1, {0xF1, 0x21}},        // time code quarter frame
      {0x000110F2, {0xF2, 0x10, 0x01}},  // song position
      {0x000005F3, {0xF3, 0x05}},        // song select
      {0x000000F6, {0xF6}},              // tune request
      {0x123456F8, {0xF8}},              // real-time: the rest is not read
      {0x000000FE, {0xFE}},
      {0x000000FF, {0xFF}},
      {0x000000F4, {0xF4}},  // undefined system messages stand alone
      {0x00000045, {}},      // a data byte where a status belongs
      {0x000000F0, {}},      // SysEx comes as long data only
      {0x000000F7, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    std::uint8_t bytes[3] = {};
    const std::size_t length = short_message_bytes(c.packed, bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + length), c.bytes);
  }
}

TEST(WinmmEndpoints, OrdinalsCountTheDevicesOfEachNameInIndexOrder) {
  EXPECT_EQ(ordinals_by_name({"KLT50", "Midi Through Port-0", "KLT50", "", "KLT50", ""}),
            (std::vector<int>{0, 0, 1, 0, 2, 1}));
  EXPECT_TRUE(ordinals_by_name({}).empty());
}

// The part before the first ':' is what pairs a device's output with its input: equal for the k-th
// of a name in both directions, different for the next of that name; the whole address differs
// between every two endpoints of a direction.
TEST(WinmmEndpoints, AddressesPairTheKthOfANameAndTellEveryDeviceApart) {
  EXPECT_EQ(endpoint_address("KLT50", 0, true, 3), "KLT50#1:out 3");
  EXPECT_EQ(endpoint_address("KLT50", 0, false, 1), "KLT50#1:in 1");
  EXPECT_EQ(endpoint_address("KLT50", 1, true, 4), "KLT50#2:out 4");
  // A name's own ':' would cut the client part short.
  EXPECT_EQ(endpoint_address("USB: KLT50:1", 0, false, 0), "USB_ KLT50_1#1:in 0");
  const auto client = [](const std::string& address) {
    return address.substr(0, address.find(':'));
  };
  EXPECT_EQ(client(endpoint_address("KLT50", 1, true, 7)),
            client(endpoint_address("KLT50", 1, false, 2)));
  EXPECT_NE(client(endpoint_address("KLT50", 0, true, 0)),
            client(endpoint_address("KLT50", 1, true, 1)));
}

// WinMM knows a device by its index alone: one listed at an index is still there while the index
// holds its name.
TEST(WinmmListing, ADeviceIsStillListedWhileItsIndexHoldsItsName) {
  const Listing now = {"KLT50", "", "Synth"};
  EXPECT_TRUE(still_listed(now, 0, "KLT50"));
  EXPECT_TRUE(still_listed(now, 2, "Synth"));
  EXPECT_FALSE(still_listed(now, 0, "Synth"));  // another device at its index
  EXPECT_FALSE(still_listed(now, 1, "KLT50"));  // capabilities no longer readable
  EXPECT_FALSE(still_listed(now, 3, "KLT50"));  // the index is no more
  EXPECT_FALSE(still_listed(now, 1, ""));       // an unreadable entry was never a device
  EXPECT_FALSE(still_listed({}, 0, "KLT50"));
}

TEST(WinmmListing, TwoListingsTellWhichIndexesWentAndWhetherADeviceCame) {
  const struct {
    const char* what;
    Listing before;
    Listing now;
    std::vector<std::size_t> gone;
    bool added;
  } cases[] = {
      {"unchanged", {"KLT50", "Synth"}, {"KLT50", "Synth"}, {}, false},
      {"nothing at all", {}, {}, {}, false},
      {"one plugged in at the end", {"KLT50"}, {"KLT50", "Synth"}, {}, true},
      {"the first of none", {}, {"KLT50"}, {}, true},
      {"the last unplugged", {"KLT50", "Synth"}, {"KLT50"}, {1}, false},
      {"every one unplugged", {"KLT50", "Synth"}, {}, {0, 1}, false},
      // The devices after one that went move down an index: each is another device now.
      {"the first unplugged", {"KLT50", "Synth", "Drums"}, {"Synth", "Drums"}, {0, 1, 2}, true},
      {"another at an index", {"KLT50"}, {"Synth"}, {0}, true},
      {"an entry no longer readable", {"KLT50", "Synth"}, {"KLT50", ""}, {1}, false},
      {"an entry readable again", {"KLT50", ""}, {"KLT50", "Synth"}, {}, true},
      {"unreadable entries only", {"", ""}, {""}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const host::winmm::ListingChanges changes = compare_listings(c.before, c.now);
    EXPECT_EQ(changes.gone, c.gone);
    EXPECT_EQ(changes.added, c.added);
  }
}

}  // namespace
