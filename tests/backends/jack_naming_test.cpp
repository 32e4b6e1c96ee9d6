// Endpoint names of JACK ports: one port of a direction names the client, several keep their
// full names.
#include "host/midi/jack/jack_naming.h"

#include <gtest/gtest.h>

namespace {

using host::jack::endpoint_names;

// One table row. what is printed on failure, ports holds full JACK port names, and names holds the
// endpoint names expected, in the same order.
struct NamingCase {
  const char* what;
  std::vector<std::string> ports;
  std::vector<std::string> names;
};

class JackNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(JackNaming, NamesEachPortByItsClientOnlyWhenItIsTheClientsOnlyPort) {
  // endpoint_names must keep the input order and shorten a port to its client name only when it is
  // that client's single port in the list.
  EXPECT_EQ(endpoint_names(GetParam().ports), GetParam().names) << GetParam().what;
}

// The rows cover empty input, a lone port, mixed ports of one client, clients whose names share a
// prefix, and port names with more colons. For example, "a2j:x" and "a2j2:y" belong to two clients
// with one port each, so both shorten.
INSTANTIATE_TEST_SUITE_P(
    Cases, JackNaming,
    ::testing::Values(
        NamingCase{"nothing", {}, {}}, NamingCase{"a device's one input", {"KLT50:in"}, {"KLT50"}},
        NamingCase{"two inputs of one client keep their full names, order kept",
                   {"synth:midi_b", "KLT50:in", "synth:midi_a"},
                   {"synth:midi_b", "KLT50", "synth:midi_a"}},
        NamingCase{"a client whose name is a prefix of another's is counted apart",
                   {"a2j:x", "a2j2:y"},
                   {"a2j", "a2j2"}},
        NamingCase{"the client ends at the first colon, the port name may hold more",
                   {"a2j:Midi Through [14] (capture): Midi Through Port-0"},
                   {"a2j"}},
        NamingCase{"several such ports keep everything after the first colon",
                   {"a2j:Midi Through [14] (capture): Port-0", "a2j:USB [20] (capture): KLT50"},
                   {"a2j:Midi Through [14] (capture): Port-0", "a2j:USB [20] (capture): KLT50"}}));

// client_part cuts at the first colon. Text with no colon stays whole, and a leading colon gives
// an empty client.
TEST(JackClientPart, IsTheTextBeforeTheFirstColon) {
  EXPECT_EQ(host::jack::client_part("KLT50:out"), "KLT50");
  EXPECT_EQ(host::jack::client_part("a:b:c"), "a");
  EXPECT_EQ(host::jack::client_part("no colon"), "no colon");
  EXPECT_EQ(host::jack::client_part(":port"), "");
}

}  // namespace
