// Discovery over endpoints as the WinMM service lists them: names from the drivers, repeated for
// two devices of one kind, and addresses that say which of the name each is
// (host::winmm::endpoint_address). Each output must be tried with the input of its own device
// alone, the k-th input of its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/midi/winmm/winmm_mapping.h"
#include "midi/macmidi.h"

namespace {

// The endpoints of one direction as the service lists them, by index.
std::vector<DiscoveryEndpoint> listed(const std::vector<std::string>& names, bool output) {
  const std::vector<int> ordinals = host::winmm::ordinals_by_name(names);
  std::vector<DiscoveryEndpoint> endpoints;
  for (unsigned index = 0; index < names.size(); ++index) {
    endpoints.push_back(
        {names[index], host::winmm::endpoint_address(names[index], ordinals[index], output, index),
         static_cast<MIDIEndpointRef>(index + 1)});
  }
  return endpoints;
}

TEST(WinmmPairing, TheKthOutputOfANameIsTriedWithTheKthInputOfThatNameAlone) {
  // The inputs listed in another order than the outputs, as drivers may.
  const auto outputs = listed({"KLT50", "Microsoft GS Wavetable Synth", "KLT50", "Other"}, true);
  const auto inputs = listed({"Other", "KLT50", "KLT50"}, false);
  const std::vector<DiscoveryCandidate> plan = PlanDiscovery(outputs, inputs, "");
  ASSERT_EQ(plan.size(), 3u) << "the synthesizer has no input and costs nothing";
  EXPECT_EQ(plan[0].destination.address, "KLT50#1:out 0");
  ASSERT_EQ(plan[0].sources.size(), 1u);
  EXPECT_EQ(plan[0].sources[0].address, "KLT50#1:in 1");
  EXPECT_EQ(plan[1].destination.address, "KLT50#2:out 2");
  ASSERT_EQ(plan[1].sources.size(), 1u);
  EXPECT_EQ(plan[1].sources[0].address, "KLT50#2:in 2");
  EXPECT_EQ(plan[2].destination.address, "Other#1:out 3");
  ASSERT_EQ(plan[2].sources.size(), 1u);
  EXPECT_EQ(plan[2].sources[0].address, "Other#1:in 0");

  // --port by address picks one device of the two.
  const auto chosen = PlanDiscovery(outputs, inputs, "KLT50#2:out 2");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].sources[0].address, "KLT50#2:in 2");
}

}  // namespace
