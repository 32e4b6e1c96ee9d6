// Endpoint names of JACK ports, and what a bridge's port tells of the sequencer port it shows
// again: one port of a direction names the client, several name themselves, and a bridge's port
// bears its sequencer port's name and address, in every form PipeWire's ALSA MIDI bridge writes.
#include "host/midi/jack/jack_naming.h"

#include <gtest/gtest.h>

namespace {

using host::jack::BridgedPort;
using host::jack::endpoint_names;
using host::jack::PortListing;

// A port named `full_name` with no aliases.
PortListing port(const char* full_name) {
  // Empty alias list: the port is known only by its "client:port" full name.
  return {full_name, {}};
}

// A bridge's port as pipewire-jack lists it: PipeWire's object path and the sequencer's
// "client:port" as its aliases.
PortListing bridge_port(const char* full_name, const char* object_path, const char* seq_alias) {
  // The aliases are in this order: the object path first, the sequencer's "client:port" second.
  return {full_name, {object_path, seq_alias}};
}

// One naming case: a label that is also what gtest prints, the ports in listing order, and the
// expected names in that same order.
struct NamingCase {
  const char* what;
  std::vector<PortListing> ports;
  std::vector<std::string> names;
};

// Lets gtest show the label for a failing parameter instead of the struct's raw bytes.
void PrintTo(const NamingCase& c, std::ostream* out) {
  *out << c.what;
}

class JackNaming : public ::testing::TestWithParam<NamingCase> {};

// Only each result's name is compared, but the whole vector must match, so count and order matter
// as well.
TEST_P(JackNaming, NamesEachPortSoThatADevicesTwoDirectionsPairUpAndTheNameFits) {
  std::vector<std::string> names;
  for (const auto& named : endpoint_names(GetParam().ports)) names.push_back(named.name);
  EXPECT_EQ(names, GetParam().names) << GetParam().what;
}

// The cases show the rule: a client with one port in the listing is named by its client part, and
// a client with several ports names each one by everything after its first colon. "a2j" and "a2j2"
// are counted as two clients, so a client is matched by its whole client part, not by a prefix.
// Bridge ports take their sequencer port's name even when they are the only port.
INSTANTIATE_TEST_SUITE_P(
    Cases, JackNaming,
    ::testing::Values(
        NamingCase{"nothing", {}, {}},
        NamingCase{"a device's one input", {port("KLT50:in")}, {"KLT50"}},
        NamingCase{"two inputs of one client name themselves, order kept",
                   {port("synth:midi_b"), port("KLT50:in"), port("synth:midi_a")},
                   {"midi_b", "KLT50", "midi_a"}},
        NamingCase{"a client whose name is a prefix of another's is counted apart",
                   {port("a2j:x"), port("a2j2:y")},
                   {"a2j", "a2j2"}},
        NamingCase{"the client ends at the first colon, the port name may hold more",
                   {port("a2j:Midi Through [14] (capture): Midi Through Port-0")},
                   {"a2j"}},
        NamingCase{"several such ports keep everything after the first colon",
                   {port("a2j:Midi Through [14] (capture): Port-0"),
                    port("a2j:USB [20] (capture): KLT50")},
                   {"Midi Through [14] (capture): Port-0", "USB [20] (capture): KLT50"}},
        NamingCase{
            "the bridge's ports bear their sequencer ports' names: a card's long name makes the "
            "full name 86 bytes, the endpoint's name 12",
            {bridge_port("Midi-Bridge:Midi Through:(playback_0) Midi Through Port-0",
                         "alsa:seq:default:client_14:playback_0",
                         "Midi Through:Midi Through Port-0"),
             bridge_port(
                 "Midi-Bridge:KLT Proto KLT50 at usb-dummy_hcd-0-1- high speed:(playback_0) "
                 "KLT50 MIDI 1",
                 "alsa:seq:default:client_20:playback_0", "KLT50:KLT50 MIDI 1")},
            {"Midi Through Port-0", "KLT50 MIDI 1"}},
        NamingCase{"a bridge's only port of a direction bears its sequencer port's name too",
                   {bridge_port("Midi-Bridge:KLT50:(capture_0) KLT50 MIDI 1",
                                "alsa:seq:default:client_20:capture_0", "KLT50:KLT50 MIDI 1")},
                   {"KLT50 MIDI 1"}}));

// An empty bridged means the port is not taken as a bridge's port at all.
struct BridgeCase {
  const char* what;
  PortListing port;
  std::optional<BridgedPort> bridged;
};

void PrintTo(const BridgeCase& c, std::ostream* out) {
  *out << c.what;
}

class JackBridgedPort : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(JackBridgedPort, TellsTheSequencerPortItShowsAgain) {
  const std::optional<BridgedPort> found = host::jack::bridged_port(GetParam().port);
  // Presence is checked with ASSERT first, so the field checks below run only when both sides hold
  // a value.
  ASSERT_EQ(found.has_value(), GetParam().bridged.has_value()) << GetParam().what;
  if (!found) return;
  EXPECT_EQ(found->bridge, GetParam().bridged->bridge) << GetParam().what;
  EXPECT_EQ(found->address, GetParam().bridged->address) << GetParam().what;
  EXPECT_EQ(found->name, GetParam().bridged->name) << GetParam().what;
}

// The address comes from the object path "client_N:kind_M" as "N:M", so "client_20:playback_0"
// gives "20:0" and "client_131:playback_12" gives "131:12". Without that alias it comes only from
// the "[N:M]" form, and otherwise it is empty. In the cases without aliases, bridge forms are
// accepted only on the client named Midi-Bridge, while an alias with a sequencer object path is
// accepted on another client (Synths). A pcm object path, or one with no port number, is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, JackBridgedPort,
    ::testing::Values(
        BridgeCase{"PipeWire 0.3, short names (api.alsa.disable-longname = true), with aliases",
                   bridge_port("Midi-Bridge:KLT50:(playback_0) KLT50 MIDI 1",
                               "alsa:seq:default:client_20:playback_0", "KLT50:KLT50 MIDI 1"),
                   BridgedPort{"Midi-Bridge", "20:0", "KLT50 MIDI 1"}},
        BridgeCase{"PipeWire 0.3, the card's long name (the default), with aliases",
                   bridge_port("Midi-Bridge:KLT Proto KLT50 at usb-dummy_hcd-0-1- high "
                               "speed:(capture_0) KLT50 MIDI 1",
                               "alsa:seq:default:client_20:capture_0", "KLT50:KLT50 MIDI 1"),
                   BridgedPort{"Midi-Bridge", "20:0", "KLT50 MIDI 1"}},
        BridgeCase{"a port number and client number of several digits; another bridge name",
                   bridge_port("Synths:Big Card:(playback_12) Big Card Port 13",
                               "alsa:seq:hw:1:client_131:playback_12", "Big Card:Big Card Port 13"),
                   BridgedPort{"Synths", "131:12", "Big Card Port 13"}},
        BridgeCase{"no aliases (jack.fill-aliases off): the short name tells the name alone",
                   port("Midi-Bridge:KLT50:(playback_0) KLT50 MIDI 1"),
                   BridgedPort{"Midi-Bridge", "", "KLT50 MIDI 1"}},
        BridgeCase{"later PipeWire's long form holds the address",
                   port("Midi-Bridge:[20:0] KLT50 MIDI 1 (playback)"),
                   BridgedPort{"Midi-Bridge", "20:0", "KLT50 MIDI 1"}},
        BridgeCase{"later PipeWire's short form: the name alone",
                   port("Midi-Bridge:KLT50 MIDI 1 (capture)"),
                   BridgedPort{"Midi-Bridge", "", "KLT50 MIDI 1"}},
        BridgeCase{"an alias names the sequencer port when the port's name has no known form",
                   bridge_port("Midi-Bridge:something new", "alsa:seq:default:client_20:capture_0",
                               "KLT50:KLT50 MIDI 1"),
                   BridgedPort{"Midi-Bridge", "20:0", "KLT50 MIDI 1"}},
        BridgeCase{"a device's own JACK port is no bridge's", port("KLT50:in"), std::nullopt},
        BridgeCase{"a bridge-like name on another client is no bridge's",
                   port("synth:KLT50:(playback_0) KLT50 MIDI 1"), std::nullopt},
        BridgeCase{"the bridge's client with a name of no known form and no alias",
                   port("Midi-Bridge:control"), std::nullopt},
        BridgeCase{"an object path of another kind is no sequencer address",
                   bridge_port("system:midi_playback_1", "alsa:pcm:1:hw:1,0:playback_1",
                               "alsa_pcm:Big Card/midi_playback_1"),
                   std::nullopt},
        BridgeCase{"an object path without a port number is no sequencer address",
                   bridge_port("x:y", "alsa:seq:default:client_20:playback_", "X:Y"),
                   std::nullopt}));

// Text before the first colon; the whole string when there is no colon, and empty when the name
// starts with one.
TEST(JackClientPart, IsTheTextBeforeTheFirstColon) {
  EXPECT_EQ(host::jack::client_part("KLT50:out"), "KLT50");
  EXPECT_EQ(host::jack::client_part("a:b:c"), "a");
  EXPECT_EQ(host::jack::client_part("no colon"), "no colon");
  EXPECT_EQ(host::jack::client_part(":port"), "");
}

}  // namespace
