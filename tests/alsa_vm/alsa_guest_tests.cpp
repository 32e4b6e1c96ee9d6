// The ALSA sequencer backend against a real kernel. These tests run inside the throw-away VM of
// scripts/test-alsa-vm, where snd-seq-dummy ("Midi Through", client 14) and snd-virmidi (four
// "Virtual Raw MIDI" clients) are loaded; they are never run on the build machine. Each prints
// what it saw, so that a run's log shows how the kernel behaved.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "host/clock.h"
#include "host/host.h"
#include "host/midi/alsa/alsa_mapping.h"
#include "host/midi/alsa/alsa_service.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/shell.h"
#include "tests/alsa_vm/probe_service.h"

namespace alsa_vm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

constexpr const char* kThroughPort = "Midi Through Port-0";
constexpr const char* kVirmidiPort = "VirMIDI 0-0";
constexpr const char* kVirmidiRawDevice = "/dev/snd/midiC0D0";  // card 0, device 0
constexpr const char* kOwnClient = "MIDI Echo";
constexpr std::uint32_t kReplyTimeoutMs = 2000;
constexpr std::uint32_t kLongestBootloaderMessage = 528;  // a write-block frame
constexpr std::uint32_t kIdentityWaitMs = 100;
// A silent candidate costs the identity wait plus opening, sending and closing; under software
// emulation on a busy machine that overhead stays well below this.
constexpr auto kSilentCandidateBound = milliseconds(600);
constexpr auto kArrivalTimeout = milliseconds(5000);
constexpr auto kIdleSpan = milliseconds(1000);
// How long after an overflow the next reply comes in the test of the reader's recovery.
constexpr auto kOverflowSettle = milliseconds(200);
// A reader that spins on a stuck input burns the CPU for the whole idle span.
constexpr auto kIdleCpuBound = milliseconds(200);
// How long a source that is no longer connected is given to reach us all the same.
constexpr auto kAfterDisconnectSpan = milliseconds(200);

// A SysEx message of `length` bytes, F0 and F7 included, with 7-bit data that depends on `seed`.
Bytes sysex(std::size_t length, unsigned seed = 0) {
  Bytes bytes(length);
  for (std::size_t i = 1; i + 1 < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 37 + length + seed) & 0x7F);
  }
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

// ---- What the kernel itself lists, as aconnect -l shows it
// ---------------------------------------

struct KernelPort {
  int client;
  std::string client_name;
  std::string name;
  std::string flags;  // R/r/-: read (R also subscribable), W/w/-: write, e/-: exported
};

constexpr const char* kClientLine = R"re(^Client\s+(\d+) : "(.*)" \[)re";

// The names of every client, ports or not, in the kernel's order.
std::vector<std::string> kernel_client_names() {
  std::ifstream in("/proc/asound/seq/clients");
  const std::regex client_line(kClientLine);
  std::vector<std::string> names;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, client_line)) names.push_back(match[2]);
  }
  return names;
}

std::vector<KernelPort> kernel_ports() {
  std::ifstream in("/proc/asound/seq/clients");
  const std::regex client_line(kClientLine);
  const std::regex port_line(R"re(^  Port\s+\d+ : "(.*)" \((....)\))re");
  std::vector<KernelPort> ports;
  int client_number = -1;
  std::string client_name;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, client_line)) {
      client_number = std::stoi(match[1]);
      client_name = match[2];
    } else if (std::regex_search(line, match, port_line)) {
      ports.push_back(KernelPort{client_number, client_name, match[1], match[2]});
    }
  }
  return ports;
}

// The names of the routable ports of other clients that can be written (destinations) or read
// (sources) and subscribed to, in the kernel's order.
std::vector<std::string> expected_endpoints(bool destinations) {
  std::vector<std::string> names;
  for (const KernelPort& port : kernel_ports()) {
    if (port.client == SND_SEQ_CLIENT_SYSTEM || port.client_name == kOwnClient) continue;
    const bool routable = port.flags[2] == 'e';
    const bool usable = destinations ? port.flags[1] == 'W' : port.flags[0] == 'R';
    if (routable && usable) names.push_back(port.name);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text;
}

// CPU time this process has used (user and system).
milliseconds cpu_time() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoll(field);
  }
  return milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// ---- A second sequencer client that plays a device sending one event at a time -----------------

class RawDevice {
 public:
  static constexpr const char* kName = "Probe Device";

  RawDevice() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return;
    snd_seq_set_client_name(seq_, kName);
    port_ =
        snd_seq_create_simple_port(seq_, kName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC);
  }
  ~RawDevice() {
    if (seq_ != nullptr) snd_seq_close(seq_);
  }
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  bool ok() const { return seq_ != nullptr && port_ >= 0; }

  // Sends `bytes` as one SysEx event to the port's subscribers; the kernel's answer (0 or an
  // error such as -ENOMEM when no subscriber's input pool can take it).
  int send_one_event(const Bytes& bytes) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(bytes.size()),
                         const_cast<std::uint8_t*>(bytes.data()));
    const int result = snd_seq_event_output_direct(seq_, &event);
    return result < 0 ? result : 0;
  }

  // Sends a clock tick, a note-on (channel 1, note 3C, velocity 40) and active sensing, one event
  // each, to the port's subscribers; the kernel's answer to the first that fails, or 0.
  int send_short_events() {
    for (const auto type : {SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_SENSING}) {
      snd_seq_event_t event;
      snd_seq_ev_clear(&event);
      snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
      snd_seq_ev_set_subs(&event);
      snd_seq_ev_set_direct(&event);
      event.type = static_cast<snd_seq_event_type_t>(type);
      if (type == SND_SEQ_EVENT_NOTEON) {
        event.data.note.channel = 0;
        event.data.note.note = 0x3C;
        event.data.note.velocity = 0x40;
      }
      const int result = snd_seq_event_output_direct(seq_, &event);
      if (result < 0) return result;
    }
    return 0;
  }

 private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
};

// Bytes handed to a read procedure, collected under a lock.
struct Collector {
  std::mutex mutex;
  Bytes bytes;
  int calls = 0;

  static void read(const host::MIDIPacketList* list, void* ref_con, void*) {
    auto* self = static_cast<Collector*>(ref_con);
    const std::lock_guard lock(self->mutex);
    ++self->calls;
    const host::MIDIPacket* packet = list->packet;
    for (std::uint32_t i = 0; i < list->numPackets; ++i, ++packet) {
      self->bytes.insert(self->bytes.end(), packet->data, packet->data + packet->length);
    }
  }

  // Waits until at least `count` bytes are there (or the time is up); what arrived by then.
  Bytes wait_for(std::size_t count) {
    const auto deadline = Clock::now() + kArrivalTimeout;
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (bytes.size() >= count || Clock::now() > deadline) return bytes;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  void clear() {
    const std::lock_guard lock(mutex);
    bytes.clear();
    calls = 0;
  }
};

// ---- Fixture: the real ALSA backend under the probe, the real clock, a scripted interface -------

class AlsaGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    alsa_ = host::open_alsa_service();
    ASSERT_NE(alsa_, nullptr) << "the ALSA sequencer cannot be opened";
    probe_ = std::make_unique<ProbeService>(*alsa_);
    installed_.emplace(&clock_, &ui_, probe_.get());
    ResetProgramState();
    copy_text(app_path, sizeof app_path, "/tmp/");
  }

  void TearDown() override {
    StopMidiInput();
    StopMidiOutput();
    StopMidiClient();
    ResetProgramState();
    installed_.reset();
    probe_.reset();
    alsa_.reset();
  }

  // Opens the transport's output and input on the endpoints named `name`, as discovery does.
  void open_ports(const char* name) {
    ASSERT_TRUE(StartMidiClient());
    copy_text(midi_device_name, sizeof midi_device_name, name);
    ASSERT_TRUE(StartMidiOutput()) << "no destination " << name;
    ASSERT_TRUE(StartMidiInput()) << "no source " << name;
  }

  // An input port of ours connected to the raw device's source, handing its bytes to `collector`.
  void listen_to_raw_device(Collector& collector, host::MidiHandle& input,
                            host::MidiHandle& source) {
    ASSERT_TRUE(StartMidiClient());
    input = probe_->create_input_port(client, "Vexa Input", &Collector::read, &collector);
    source = endpoint_named(false, RawDevice::kName);
    ASSERT_NE(source, 0u);
    probe_->connect_source(input, source);
  }

  // The message the transport collected, as far as it reached.
  static Bytes collected() {
    Bytes bytes(midi_input_message_length.load());
    for (std::size_t i = 0; i < bytes.size() && i < kMidiInputBufferSize; ++i) {
      bytes[i] = midi_input_buffer[i].load();
    }
    return bytes;
  }

  std::vector<std::string> names(bool destinations) {
    std::vector<std::string> result;
    host::MidiService& midi = *probe_;
    const std::int32_t count =
        destinations ? midi.number_of_destinations() : midi.number_of_sources();
    for (std::int32_t index = 0; index < count; ++index) {
      std::string name;
      const host::MidiHandle endpoint = destinations ? midi.destination(index) : midi.source(index);
      EXPECT_TRUE(midi.endpoint_name(endpoint, name)) << "index " << index;
      result.push_back(name);
    }
    return result;
  }

  // The endpoint of that name (a destination or a source), 0 when there is none.
  host::MidiHandle endpoint_named(bool destination, const std::string& name) {
    const std::vector<std::string> list = names(destination);
    const auto it = std::find(list.begin(), list.end(), name);
    if (it == list.end()) return 0;
    const auto index = static_cast<std::int32_t>(it - list.begin());
    return destination ? probe_->destination(index) : probe_->source(index);
  }

  std::vector<std::string> alert_texts() const {
    std::vector<std::string> texts;
    for (const auto& alert : ui_.alerts) texts.push_back(alert.headline + ": " + alert.explanation);
    return texts;
  }

  host::SteadyClock clock_;
  host::ScriptedUi ui_;
  std::unique_ptr<host::MidiService> alsa_;
  std::unique_ptr<ProbeService> probe_;
  std::optional<host::Installed> installed_;
};

// ---- Enumeration -----------------------------------------------------------------------------

TEST_F(AlsaGuest, EndpointsAreOtherClientsRoutablePortsUnderTheirPortNames) {
  // Our own ports exist while we look, and must not be offered as endpoints.
  ASSERT_TRUE(StartMidiClient());
  const host::MidiHandle output = probe_->create_output_port(client, "Vexa Output");
  const host::MidiHandle input = probe_->create_input_port(client, "Vexa Input", nullptr, nullptr);
  ASSERT_NE(output, 0u);
  ASSERT_NE(input, 0u);

  const std::vector<std::string> destinations = names(true);
  const std::vector<std::string> sources = names(false);
  std::printf("destinations: %s\nsources:      %s\n", joined(destinations).c_str(),
              joined(sources).c_str());

  EXPECT_EQ(destinations, expected_endpoints(true));
  EXPECT_EQ(sources, expected_endpoints(false));
  for (const char* name :
       {kThroughPort, "VirMIDI 0-0", "VirMIDI 0-1", "VirMIDI 0-2", "VirMIDI 0-3"}) {
    EXPECT_NE(std::find(destinations.begin(), destinations.end(), name), destinations.end())
        << name;
    EXPECT_NE(std::find(sources.begin(), sources.end(), name), sources.end()) << name;
  }
  for (const auto* list : {&destinations, &sources}) {
    for (const char* own : {"Vexa Output", "Vexa Input"}) {
      EXPECT_EQ(std::find(list->begin(), list->end(), own), list->end()) << own;
    }
  }
  probe_->dispose_port(input);
  probe_->dispose_port(output);
}

// The sequencer client carries the name given to create_client, and none of ours before it.
TEST_F(AlsaGuest, TheSequencerClientTakesTheNameGivenToCreateClient) {
  constexpr const char* kName = "KLT50 Named Client";
  const std::vector<std::string> before = kernel_client_names();
  std::printf("clients before create_client: %s\n", joined(before).c_str());
  EXPECT_EQ(std::find(before.begin(), before.end(), kOwnClient), before.end());

  const host::MidiHandle own = probe_->create_client(kName);
  ASSERT_NE(own, 0u);
  const std::vector<std::string> after = kernel_client_names();
  std::printf("clients after create_client: %s\n", joined(after).c_str());
  EXPECT_NE(std::find(after.begin(), after.end(), kName), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), kOwnClient), after.end());
  probe_->dispose_client(own);
}

// ---- Sending and receiving -------------------------------------------------------------------

TEST_F(AlsaGuest, BootloaderFrameThroughMidiThroughComesBackWholeThroughTheReadProcedure) {
  open_ports(kThroughPort);
  const Bytes frame = sysex(kLongestBootloaderMessage);

  send_midi_message(frame.data(), static_cast<std::int32_t>(frame.size()));

  ASSERT_TRUE(WaitMIDIReply(kReplyTimeoutMs));
  EXPECT_EQ(collected(), frame);
  EXPECT_TRUE(ui_.alerts.empty());
  std::printf("%u bytes came back in %d event(s)\n", kLongestBootloaderMessage,
              probe_->read_calls());
}

TEST_F(AlsaGuest, LongSysexGoesOutInPiecesAndArrivesWholeInOrder) {
  ASSERT_TRUE(StartMidiClient());
  Collector collector;
  const host::MidiHandle output = probe_->create_output_port(client, "Vexa Output");
  const host::MidiHandle input =
      probe_->create_input_port(client, "Vexa Input", &Collector::read, &collector);
  const auto endpoint = [&](bool destination) {
    const std::vector<std::string> list = names(destination);
    const auto it = std::find(list.begin(), list.end(), kThroughPort);
    const auto index = static_cast<std::int32_t>(it - list.begin());
    return destination ? probe_->destination(index) : probe_->source(index);
  };
  const host::MidiHandle destination = endpoint(true);
  probe_->connect_source(input, endpoint(false));

  // One event up to the piece size, then two, then more than the kernel's default input pool
  // (5572 bytes) would hold in one event.
  for (const std::size_t length : {std::size_t{4096}, std::size_t{4097}, std::size_t{20000}}) {
    SCOPED_TRACE(length);
    collector.clear();
    const Bytes message = sysex(length, 3);
    host::MIDISysexSendRequest request;
    request.destination = destination;
    request.data = message.data();
    request.bytesToSend = static_cast<std::uint32_t>(message.size());
    ASSERT_TRUE(probe_->send_sysex(output, &request));
    EXPECT_TRUE(request.complete.load());

    EXPECT_EQ(collector.wait_for(length), message);
    const std::lock_guard lock(collector.mutex);
    std::printf("%zu bytes came back in %d event(s)\n", length, collector.calls);
    EXPECT_EQ(static_cast<std::size_t>(collector.calls),
              (length + host::alsa::kMaxSysexEventBytes - 1) / host::alsa::kMaxSysexEventBytes);
  }
  probe_->disconnect_source(input, endpoint(false));
  probe_->dispose_port(input);
  probe_->dispose_port(output);
}

// What a hardware device's port does: snd-virmidi turns the bytes written to its raw device into
// sequencer events of at most 256 bytes, so a reply reaches us in several events.
TEST_F(AlsaGuest, SysexSplitByTheKernelIsCollectedWhole) {
  open_ports(kVirmidiPort);
  const int raw = open(kVirmidiRawDevice, O_WRONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0) << "cannot open " << kVirmidiRawDevice;
  // A read-back reply is at least 516 bytes: the longest message the transport awaits.
  const Bytes reply = sysex(kLongestBootloaderMessage, 7);

  // The transport clears its receive state when it sends; the device's port drops what we send.
  const Bytes query = sysex(11);
  send_midi_message(query.data(), static_cast<std::int32_t>(query.size()));
  ASSERT_EQ(write(raw, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));

  const bool arrived = WaitMIDIReply(kReplyTimeoutMs);
  close(raw);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(collected(), reply);
  std::printf("%u bytes written to %s arrived in %d event(s)\n", kLongestBootloaderMessage,
              kVirmidiRawDevice, probe_->read_calls());
  EXPECT_GT(probe_->read_calls(), 1);
}

// The input pool and alsa-lib's input buffer take the largest event the pool lets in; anything
// larger is refused by the kernel at the sender, and the reader neither stalls nor spins.
TEST_F(AlsaGuest, InputTakesTheLargestEventItsPoolAdmitsAndNeverSpins) {
  RawDevice device;
  ASSERT_TRUE(device.ok());
  Collector collector;
  host::MidiHandle input = 0;
  host::MidiHandle source = 0;
  ASSERT_NO_FATAL_FAILURE(listen_to_raw_device(collector, input, source));

  const std::size_t largest = host::alsa::largest_incoming_event(host::alsa::kInputPoolCells);
  // 5573: one byte over the kernel's default pool; 14001: over alsa-lib's default input buffer.
  for (const std::size_t length :
       {std::size_t{528}, std::size_t{5573}, std::size_t{14001}, largest}) {
    SCOPED_TRACE(length);
    collector.clear();
    const Bytes message = sysex(length, 5);
    ASSERT_EQ(device.send_one_event(message), 0);
    EXPECT_EQ(collector.wait_for(length), message);
    const std::lock_guard lock(collector.mutex);
    EXPECT_EQ(collector.calls, 1);
  }
  std::printf("single events up to %zu bytes arrived whole\n", largest);

  collector.clear();
  const int refused = device.send_one_event(sysex(largest + 1));
  std::printf("an event of %zu bytes: %s\n", largest + 1, snd_strerror(refused));
  EXPECT_LT(refused, 0);
  // The kernel notes the refusal as an overflow of our input and reports it at our next read, when
  // it also throws away everything queued by then. A reader that reads only when poll says
  // readable would lose the next reply however late it comes; ours reads now and then while idle,
  // so a reply that comes a little later arrives. And while nothing comes, the reader does not
  // spin.
  std::this_thread::sleep_for(kOverflowSettle);
  const Bytes after = sysex(528, 9);
  ASSERT_EQ(device.send_one_event(after), 0);
  EXPECT_EQ(collector.wait_for(after.size()), after);

  const milliseconds before = cpu_time();
  std::this_thread::sleep_for(kIdleSpan);
  const milliseconds used = cpu_time() - before;
  std::printf("CPU time while idle for %lld ms: %lld ms\n",
              static_cast<long long>(kIdleSpan.count()), static_cast<long long>(used.count()));
  EXPECT_LT(used, kIdleCpuBound);

  probe_->disconnect_source(input, source);
  probe_->dispose_port(input);
}

// Real-time and channel events reach the read procedure as their MIDI bytes, each with its status
// byte. Once the source is disconnected, nothing more of it arrives.
TEST_F(AlsaGuest, RealTimeAndChannelEventsArriveAsTheirMidiBytes) {
  RawDevice device;
  ASSERT_TRUE(device.ok());
  Collector collector;
  host::MidiHandle input = 0;
  host::MidiHandle source = 0;
  ASSERT_NO_FATAL_FAILURE(listen_to_raw_device(collector, input, source));

  ASSERT_EQ(device.send_short_events(), 0);
  EXPECT_EQ(collector.wait_for(5), (Bytes{0xF8, 0x90, 0x3C, 0x40, 0xFE}));

  probe_->disconnect_source(input, source);
  collector.clear();
  device.send_short_events();  // to no subscriber now
  std::this_thread::sleep_for(kAfterDisconnectSpan);
  {
    const std::lock_guard lock(collector.mutex);
    EXPECT_TRUE(collector.bytes.empty()) << collector.bytes.size() << " bytes arrived";
  }
  probe_->dispose_port(input);
}

// ---- Discovery -------------------------------------------------------------------------------

// With no device present: Midi Through echoes the identity query (not an identity reply), the
// virtual raw MIDI ports stay silent. Every candidate is asked once; each silent one costs the
// 100 ms identity wait; the only alert is the not-found one.
TEST_F(AlsaGuest, DiscoveryWithoutADeviceAsksEachCandidateOnceAndShowsOnlyTheNotFoundAlert) {
  ASSERT_TRUE(StartMidiClient());
  const auto started = Clock::now();
  const std::uint8_t version = FindMIDIPorts();
  const auto total = std::chrono::duration_cast<milliseconds>(Clock::now() - started);

  EXPECT_EQ(version, 0);
  ASSERT_EQ(ui_.alerts.size(), 1u) << joined(alert_texts());
  EXPECT_EQ(ui_.alerts[0].kind, host::AlertKind::kNote);
  EXPECT_NE(ui_.alerts[0].explanation.find("No KLT50 active on your system."), std::string::npos);

  // Candidates: every destination that a source of the same name pairs with.
  const std::vector<std::string> destinations = names(true);
  const std::vector<std::string> sources = names(false);
  std::vector<std::string> candidates;
  for (const std::string& name : destinations) {
    if (std::find(sources.begin(), sources.end(), name) != sources.end()) {
      candidates.push_back(name);
    }
  }
  const auto& sends = probe_->sends();
  const auto& disconnects = probe_->disconnects();
  ASSERT_EQ(sends.size(), candidates.size());
  ASSERT_EQ(disconnects.size(), sends.size());

  milliseconds silent_total{0};
  int silent = 0;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(sends[i].destination);
    EXPECT_EQ(sends[i].destination, candidates[i]);
    const auto cost = std::chrono::duration_cast<milliseconds>(disconnects[i] - sends[i].sent);
    std::printf("candidate \"%s\": %lld ms\n", sends[i].destination.c_str(),
                static_cast<long long>(cost.count()));
    if (sends[i].destination == kThroughPort) {
      EXPECT_LT(cost, milliseconds(kIdentityWaitMs)) << "the echo ends the wait";
    } else {
      EXPECT_GE(cost, milliseconds(kIdentityWaitMs));
      EXPECT_LT(cost, kSilentCandidateBound);
      silent_total += cost;
      ++silent;
    }
  }
  ASSERT_GT(silent, 0);
  std::printf(
      "figure: discovery per silent candidate: %.1f ms (%d silent of %zu, %lld ms in all)\n",
      static_cast<double>(silent_total.count()) / silent, silent, sends.size(),
      static_cast<long long>(total.count()));
}

}  // namespace
}  // namespace alsa_vm
