// The MIDI client and the ports: opening by endpoint name, the alerts of a failed opening, and
// releasing each handle exactly once.
#include <algorithm>
#include <set>

#include "midi_fixture.h"
#include "platform/maclib.h"

namespace midi_test {
namespace {

using MidiPortsTest = MidiTest;

constexpr const char* kOutputError = "Error initialising midi output device.";
constexpr const char* kInputError = "Error opening midi input device.";

void set_name(const std::string& name) {
  copy_text(midi_device_name, sizeof midi_device_name, name.c_str());
}

bool released_once_each(const std::vector<host::MidiHandle>& released) {
  return std::set<host::MidiHandle>(released.begin(), released.end()).size() == released.size();
}

TEST_F(MidiPortsTest, ClientAndPortsCarryTheirNames) {
  attach("KLT50");
  open("KLT50");
  EXPECT_EQ(midi().names, (std::vector<std::string>{"MIDI Echo", "Vexa Output", "Vexa Input"}));
  EXPECT_NE(client, 0u);
  EXPECT_NE(gOutPort, 0u);
  EXPECT_NE(inPort, 0u);
  EXPECT_EQ(gDest, service().destination(0));
  EXPECT_EQ(gSrc, service().source(0));
  EXPECT_EQ(service().connections(), 1);
  EXPECT_TRUE(ui().alerts.empty());
}

TEST_F(MidiPortsTest, ClientThatCannotBeCreated) {
  service().set_client_creation_fails(true);
  EXPECT_FALSE(StartMidiClient());
  EXPECT_EQ(client, 0u);
  EXPECT_TRUE(ui().alerts.empty());
  EXPECT_EQ(service().open_clients(), 0);
}

TEST_F(MidiPortsTest, LowerIndexWinsAmongSameNames) {
  Responder first;
  Responder second;
  attach("Other");
  attach("Twin", &first);
  attach("Twin", &second);
  open("Twin");
  EXPECT_EQ(gDest, service().destination(1));
  EXPECT_EQ(gSrc, service().source(1));

  send_midi_message(identity_reply(1).data(), 5);
  EXPECT_EQ(first.received().size(), 1u);
  EXPECT_TRUE(second.received().empty());
}

// A Start that finds no endpoint bearing the name shows a caution alert captioned with the name
// and returns false; the endpoint chosen earlier stays.
TEST_F(MidiPortsTest, NameNotFound) {
  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    std::string name;
  };
  const Case cases[] = {
      {"letter case differs", {"KLT50"}, "klt50"},
      {"no endpoints at all", {}, "KLT50"},
      {"empty name", {"KLT50"}, ""},
      {"a prefix of the name", {"KLT50 MIDI 1"}, "KLT50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_at(0);
    for (const std::string& name : c.endpoints) attach(name);
    if (c.endpoints.empty()) {
      ASSERT_TRUE(StartMidiClient());
    } else {
      open(c.endpoints[0].c_str());
    }
    const host::MidiHandle dest = gDest;
    const host::MidiHandle src = gSrc;

    set_name(c.name);
    EXPECT_FALSE(StartMidiOutput());
    EXPECT_FALSE(StartMidiInput());
    ASSERT_EQ(ui().alerts.size(), 2u);
    EXPECT_EQ(ui().alerts[0].kind, host::AlertKind::kCaution);
    EXPECT_EQ(ui().alerts[0].headline, c.name);
    EXPECT_NE(ui().alerts[0].explanation.find(kOutputError), std::string::npos);
    EXPECT_EQ(ui().alerts[1].headline, c.name);
    EXPECT_NE(ui().alerts[1].explanation.find(kInputError), std::string::npos);
    EXPECT_EQ(gDest, dest);
    EXPECT_EQ(gSrc, src);
    EXPECT_EQ(service().connections(), 0);
  }
}

// Names come as UTF-8 and are compared as Mac Roman text of at most 63 bytes. A name that does
// not convert, or does not fit, is no name: the endpoint is skipped, and a cut name matches
// nothing.
TEST_F(MidiPortsTest, EndpointNameRules) {
  const std::string name63(63, 'n');
  const std::string name64(64, 'n');
  attach("Star \xE2\x98\x85");  // U+2605, which Mac Roman lacks
  attach(name64);
  attach("Caf\xC3\xA9");  // U+00E9, 0x8E in Mac Roman
  attach(name63);
  ASSERT_TRUE(StartMidiClient());

  struct Case {
    std::string name;
    int index;  // of the endpoint opened; -1: none
  };
  const Case cases[] = {
      {"Caf\x8E", 2}, {"Caf\xC3\xA9", -1},  // the UTF-8 bytes themselves are no Mac Roman name
      {name63, 3},    {name64, -1},        {"Star ", -1}, {"Star ?", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_name(c.name);
    EXPECT_EQ(StartMidiOutput(), c.index >= 0);
    EXPECT_EQ(StartMidiInput(), c.index >= 0);
    if (c.index >= 0) {
      EXPECT_EQ(gDest, service().destination(c.index));
      EXPECT_EQ(gSrc, service().source(c.index));
    }
  }
}

TEST_F(MidiPortsTest, StopsReleaseEachHandleOnce) {
  attach("KLT50");
  // Nothing held: nothing to release.
  StopMidiInput();
  StopMidiOutput();
  StopMidiClient();
  EXPECT_TRUE(midi().released.empty());

  open("KLT50");
  EXPECT_EQ(service().open_clients(), 1);
  EXPECT_EQ(service().open_ports(), 2);
  for (int i = 0; i < 2; ++i) {
    StopMidiInput();
    StopMidiOutput();
    StopMidiClient();
  }
  EXPECT_EQ(midi().released.size(), 3u);
  EXPECT_TRUE(released_once_each(midi().released));
  EXPECT_EQ(midi().disconnected.size(), 1u);
  EXPECT_EQ(service().open_clients(), 0);
  EXPECT_EQ(service().open_ports(), 0);
  EXPECT_EQ(service().connections(), 0);
  EXPECT_EQ(gDest, service().destination(0));  // the output's Stop leaves the destination
}

// A Start creates its port on every call; a port an earlier Start still holds is let go first.
TEST_F(MidiPortsTest, RepeatedStartsLeaveOnePortEach) {
  attach("KLT50");
  ASSERT_TRUE(StartMidiClient());
  set_name("missing");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(StartMidiOutput());
    EXPECT_FALSE(StartMidiInput());
  }
  EXPECT_EQ(service().open_ports(), 2);
  set_name("KLT50");
  EXPECT_TRUE(StartMidiOutput());
  EXPECT_TRUE(StartMidiInput());
  EXPECT_TRUE(StartMidiInput());
  EXPECT_EQ(service().open_ports(), 2);
  EXPECT_EQ(service().connections(), 1);

  StopMidiInput();
  StopMidiOutput();
  EXPECT_EQ(service().open_ports(), 0);
  EXPECT_EQ(service().connections(), 0);
  EXPECT_TRUE(released_once_each(midi().released));
}

// Once the input is stopped, nothing more reaches the receive state from the source.
TEST_F(MidiPortsTest, StoppedInputReceivesNothing) {
  Responder device(identity_reply(3), 10);
  attach("KLT50", &device);
  open("KLT50");
  send_midi_message(identity_reply(1).data(), 5);
  StopMidiInput();
  clock().advance(20);
  EXPECT_EQ(midi_input_ready.load(), 0);
  EXPECT_EQ(midi_input_length.load(), 0u);
}

}  // namespace
}  // namespace midi_test
