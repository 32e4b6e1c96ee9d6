// The browser's Web MIDI ports as the program's endpoints: which are listed, their addresses, and
// how discovery pairs a device's output with its input when their ids have nothing in common.
#include "host/midi/webmidi/webmidi_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/macmidi.h"

namespace {

using host::webmidi::Endpoint;
using host::webmidi::endpoint_address;
using host::webmidi::endpoints_of;
using host::webmidi::Port;

// The endpoints of one direction as discovery reads them.
std::vector<DiscoveryEndpoint> listed(const std::vector<Port>& ports, bool output) {
  std::vector<DiscoveryEndpoint> endpoints;
  MIDIEndpointRef handle = output ? 100 : 200;
  for (const Endpoint& endpoint : endpoints_of(ports)) {
    endpoints.push_back({endpoint.name, endpoint_address(endpoint, output), ++handle});
  }
  return endpoints;
}

TEST(WebMidiEndpoints, ConnectedPortsInTheBrowsersOrderCountingThoseOfTheirNameBefore) {
  const std::vector<Endpoint> endpoints = endpoints_of({{"a1", "KLT50 MIDI 1", false},
                                                        {"b2", "Midi Through Port-0", true},
                                                        {"c3", "KLT50 MIDI 1", true},
                                                        {"d4", "KLT50 MIDI 1", true}});
  ASSERT_EQ(endpoints.size(), 3u) << "a disconnected port is no endpoint";
  EXPECT_EQ(endpoints[0].id, "b2");
  EXPECT_EQ(endpoints[1].id, "c3");
  EXPECT_EQ(endpoints[1].ordinal, 1) << "the disconnected port of its name still counts";
  EXPECT_EQ(endpoints[2].ordinal, 2);
  EXPECT_TRUE(endpoints_of({}).empty());
}

TEST(WebMidiEndpoints, AddressesPairByNameAndOrderAndTellEveryPortApartByItsId) {
  const Endpoint second{"Zx9/+Qa=", "KLT50 MIDI 1", 1};
  EXPECT_EQ(endpoint_address(second, true), "KLT50 MIDI 1#2:out Zx9/+Qa=");
  EXPECT_EQ(endpoint_address(second, false), "KLT50 MIDI 1#2:in Zx9/+Qa=");
  // The name's own ':' would cut the part that pairs short; the id's may stay.
  EXPECT_EQ(endpoint_address({"in:3", "USB: KLT50", 0}, false), "USB_ KLT50#1:in in:3");
}

// Chromium gives a device's input and output ids of their own, and lists the inputs in an order
// of their own; each output must be tried with the input of its own device alone.
TEST(WebMidiPairing, TheKthOutputOfANameIsTriedWithTheKthInputOfThatName) {
  const auto outputs = listed({{"o-1", "KLT50 MIDI 1", true},
                               {"o-2", "Midi Through Port-0", true},
                               {"o-3", "KLT50 MIDI 1", true}},
                              true);
  const auto inputs = listed({{"i-9", "Midi Through Port-0", true},
                              {"i-4", "KLT50 MIDI 1", true},
                              {"i-5", "KLT50 MIDI 1", true}},
                             false);
  const std::vector<DiscoveryCandidate> plan = PlanDiscovery(outputs, inputs, "");
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].destination.address, "KLT50 MIDI 1#1:out o-1");
  ASSERT_EQ(plan[0].sources.size(), 1u);
  EXPECT_EQ(plan[0].sources[0].address, "KLT50 MIDI 1#1:in i-4");
  EXPECT_EQ(plan[2].destination.address, "KLT50 MIDI 1#2:out o-3");
  ASSERT_EQ(plan[2].sources.size(), 1u);
  EXPECT_EQ(plan[2].sources[0].address, "KLT50 MIDI 1#2:in i-5");

  // --port by address picks one device of the two.
  const auto chosen = PlanDiscovery(outputs, inputs, "KLT50 MIDI 1#2:out o-3");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].sources[0].address, "KLT50 MIDI 1#2:in i-5");
}

// The first of two devices is unplugged, and the browser tells each side's going on its own: the
// second device's addresses stay as they were throughout, so that its output keeps pairing with
// its own input (and --port by its address still names it).
TEST(WebMidiPairing, AnotherDeviceGoingLeavesADevicesAddressesAsTheyWere) {
  const auto second_device = [](bool first_input, bool first_output) {
    const auto outputs =
        listed({{"o-1", "KLT50 MIDI 1", first_output}, {"o-3", "KLT50 MIDI 1", true}}, true);
    const auto inputs =
        listed({{"i-4", "KLT50 MIDI 1", first_input}, {"i-5", "KLT50 MIDI 1", true}}, false);
    return outputs.back().address + " " + inputs.back().address;
  };
  const std::string before = second_device(true, true);
  EXPECT_EQ(before, "KLT50 MIDI 1#2:out o-3 KLT50 MIDI 1#2:in i-5");
  EXPECT_EQ(second_device(false, true), before) << "the first device's input went first";
  EXPECT_EQ(second_device(false, false), before);
}

}  // namespace
