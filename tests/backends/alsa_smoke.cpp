// The ALSA sequencer service against a real kernel sequencer (snd-seq-dummy's "Midi Through",
// which sends on whatever it is sent). These machines have no /dev/snd, so this is run in a VM:
//
//   run-in-alsa-vm.sh tests/backends/alsa_smoke
//   run-in-alsa-vm.sh -f tools/emulator/klt50-emulator:/root/klt50-emulator
//       -f /lib/x86_64-linux-gnu/libjack.so.0 -f /lib/x86_64-linux-gnu/libdb-5.3.so
//       tests/backends/alsa_smoke /root/klt50-emulator          (one command line)
//
// With the path of klt50-emulator it also runs device discovery with the emulator on ALSA (the
// emulator's own libraries beyond this program's must be copied in with it, as above).
// Prints one line per check; exits 0 when all passed. Built, not run by the tests.
#include <alsa/asoundlib.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "host/host.h"
#include "host/midi/alsa/alsa_service.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "tests/support/background_program.h"

namespace {

// Both named() searches compare endpoint names exactly against this text, so the destination and
// the source must both carry it.
constexpr const char* kThrough = "Midi Through Port-0";
// This bounds each wait_for, so a missing message fails its check after three seconds instead of
// hanging the run.
constexpr auto kWait = std::chrono::seconds(3);
// Every failed check increments this counter, and main's exit status and final line depend on it.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// read_proc fills this from the service's input callback while main reads it. The atomics publish
// length, and bytes accumulate across callbacks until take() empties them. Bytes beyond 65536 are
// dropped, but their packets are still counted.
struct Collector {
  static constexpr std::size_t kCapacity = 1 << 16;
  std::array<std::uint8_t, kCapacity> bytes{};
  std::atomic<std::size_t> length{0};
  std::atomic<int> packets{0};

  static void read_proc(const host::MIDIPacketList* list, void* ref_con, void*) {
    auto* self = static_cast<Collector*>(ref_con);
    // Only read_proc moves length forward between takes. The release store below makes the bytes
    // written here visible to the acquire loads in take and wait_for.
    std::size_t n = self->length.load(std::memory_order_relaxed);
    for (std::uint32_t p = 0; p < list->numPackets; ++p) {
      for (std::uint16_t i = 0; i < list->packet[p].length && n < kCapacity; ++i) {
        self->bytes[n++] = list->packet[p].data[i];
      }
      // Packets are counted separately from bytes, so an event that arrives split over several
      // packets can be told from one delivered whole.
      self->packets.fetch_add(1);
    }
    self->length.store(n, std::memory_order_release);
  }
  std::vector<std::uint8_t> take() {
    const std::size_t n = length.load(std::memory_order_acquire);
    std::vector<std::uint8_t> got(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    length.store(0);
    packets.store(0);
    return got;
  }
  // This polls every millisecond until at least n bytes have arrived. It returns false once kWait
  // has passed.
  bool wait_for(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (length.load(std::memory_order_acquire) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

std::vector<std::uint8_t> sysex(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 37 + 5) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

// Every endpoint is printed. The first one whose name equals name is returned, or 0 if none
// matches. ours_seen is only ever set, never cleared, so the caller starts it false.
host::MidiHandle named(host::MidiService& midi, bool destinations, const std::string& name,
                       bool* ours_seen) {
  const std::int32_t count =
      destinations ? midi.number_of_destinations() : midi.number_of_sources();
  host::MidiHandle found = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const host::MidiHandle handle = destinations ? midi.destination(i) : midi.source(i);
    std::string text;
    if (!midi.endpoint_name(handle, text)) continue;
    std::printf("  %s %d: %s\n", destinations ? "destination" : "source", i, text.c_str());
    // Our client's ports are named with this prefix, so seeing one means our own ports were listed
    // as endpoints.
    if (text.rfind("Vexa", 0) == 0) *ours_seen = true;
    if (text == name && found == 0) found = handle;
  }
  return found;
}

bool send(host::MidiService& midi, host::MidiHandle port, host::MidiHandle destination,
          const std::vector<std::uint8_t>& bytes) {
  host::MIDISysexSendRequest request;
  request.destination = destination;
  request.data = bytes.data();
  request.bytesToSend = static_cast<std::uint32_t>(bytes.size());
  // Success needs both the call's result and the request's completion flag, read after the call
  // returns.
  return midi.send_sysex(port, &request) && request.complete.load();
}

// A second sequencer client sends real-time and channel events to Midi Through.
bool send_short_events() {
  snd_seq_t* seq = nullptr;
  // This opens a separate output-only client, so the events reach Midi Through from a client other
  // than ours.
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return false;
  const int port = snd_seq_create_simple_port(seq, "smoke", SND_SEQ_PORT_CAP_READ,
                                              SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_addr_t through{};
  bool ok = port >= 0 && snd_seq_parse_address(seq, &through, "Midi Through") == 0;
  for (const auto type : {SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_SENSING}) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port));
    snd_seq_ev_set_dest(&event, through.client, through.port);
    // The event is delivered directly, with no queue or timestamp.
    snd_seq_ev_set_direct(&event);
    event.type = static_cast<snd_seq_event_type_t>(type);
    // A note-on on channel 0 for note 0x3C at velocity 0x40 should arrive as 0x90 0x3C 0x40,
    // between the clock (F8) and active sensing (FE) bytes.
    if (type == SND_SEQ_EVENT_NOTEON) {
      event.data.note.channel = 0;
      event.data.note.note = 0x3C;
      event.data.note.velocity = 0x40;
    }
    // Once a step fails, ok stays false and the remaining events are not sent.
    ok = ok && snd_seq_event_output_direct(seq, &event) >= 0;
  }
  snd_seq_close(seq);
  return ok;
}

// A second client sends one SysEx event of `length` bytes straight to our "Vexa Input": more than
// the kernel's default input pool takes (5572 bytes), so it arrives only if ours is larger.
bool send_one_large_event(std::size_t length) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return false;
  const int port = snd_seq_create_simple_port(seq, "smoke", SND_SEQ_PORT_CAP_READ,
                                              SND_SEQ_PORT_TYPE_APPLICATION);
  // The sender's output buffer is enlarged past the event's size, so the single large event can be
  // written in one piece.
  snd_seq_set_output_buffer_size(seq, length + 1024);
  snd_seq_client_info_t* client_info = nullptr;
  snd_seq_port_info_t* port_info = nullptr;
  snd_seq_client_info_malloc(&client_info);
  snd_seq_port_info_malloc(&port_info);
  snd_seq_addr_t ours{};
  bool found = false;
  // Starting at -1 makes query_next_client begin with the first client.
  snd_seq_client_info_set_client(client_info, -1);
  while (!found && snd_seq_query_next_client(seq, client_info) >= 0) {
    // This looks for our client and port by the names main gives them; the two must stay in step.
    if (std::string(snd_seq_client_info_get_name(client_info)) != "MIDI Echo") continue;
    snd_seq_port_info_set_client(port_info, snd_seq_client_info_get_client(client_info));
    snd_seq_port_info_set_port(port_info, -1);
    while (!found && snd_seq_query_next_port(seq, port_info) >= 0) {
      if (std::string(snd_seq_port_info_get_name(port_info)) != "Vexa Input") continue;
      ours = *snd_seq_port_info_get_addr(port_info);
      found = true;
    }
  }
  snd_seq_port_info_free(port_info);
  snd_seq_client_info_free(client_info);
  const auto bytes = sysex(length);
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_source(&event, static_cast<unsigned char>(port));
  snd_seq_ev_set_dest(&event, ours.client, ours.port);
  snd_seq_ev_set_direct(&event);
  snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length),
                       const_cast<std::uint8_t*>(bytes.data()));
  // When our port is not found, nothing is sent and -1 is reported as the error.
  const int result = found ? snd_seq_event_output_direct(seq, &event) : -1;
  if (result < 0) std::printf("  sending %zu bytes: %s\n", length, snd_strerror(result));
  snd_seq_close(seq);
  return result >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto midi = host::open_alsa_service();
  check(midi != nullptr, "the sequencer opens");
  if (!midi) return 1;

  Collector collector;
  // The client and input port names here are the ones send_one_large_event searches for.
  const host::MidiHandle seq_client = midi->create_client("MIDI Echo");
  const host::MidiHandle out = midi->create_output_port(seq_client, "Vexa Output");
  const host::MidiHandle in =
      midi->create_input_port(seq_client, "Vexa Input", &Collector::read_proc, &collector);
  check(seq_client != 0 && out != 0 && in != 0, "client and ports are created");

  bool ours_seen = false;
  const host::MidiHandle destination = named(*midi, true, kThrough, &ours_seen);
  const host::MidiHandle source = named(*midi, false, kThrough, &ours_seen);
  check(destination != 0 && source != 0, "Midi Through is a destination and a source by one name");
  check(!ours_seen, "our own ports are no endpoints");

  // Midi Through sends back what it receives, so connecting its source to our input makes every
  // send below come back to the collector.
  midi->connect_source(in, source);
  // These lengths run from a small message to ones far larger. The packet count is printed, so the
  // way the backend splits each message can be seen.
  for (const std::size_t length : {std::size_t{528}, std::size_t{6000}, std::size_t{20000}}) {
    const auto bytes = sysex(length);
    const bool sent = send(*midi, out, destination, bytes);
    const bool arrived = collector.wait_for(bytes.size());
    const int packets = collector.packets.load();
    // Emptying the collector after each length makes the next comparison start from nothing.
    const auto got = collector.take();
    check(sent && arrived && got == bytes,
          std::to_string(length) + "-byte SysEx comes back intact (" + std::to_string(packets) +
              " packets, " + std::to_string(got.size()) + " bytes)");
  }

  check(send_short_events() && collector.wait_for(5), "short events are sent to Midi Through");
  const auto short_bytes = collector.take();
  check(short_bytes == std::vector<std::uint8_t>{0xF8, 0x90, 0x3C, 0x40, 0xFE},
        "real-time and channel events arrive as MIDI bytes (" + std::to_string(short_bytes.size()) +
            " bytes)");

  constexpr std::size_t kLargeEvent = 12000;
  const bool large_sent = send_one_large_event(kLargeEvent);
  const bool large_arrived = collector.wait_for(kLargeEvent);
  const int large_packets = collector.packets.load();
  const auto large = collector.take();
  // The event must arrive both byte-exact and as exactly one packet, which only happens if our
  // input pool is larger than the kernel default.
  check(large_sent && large_arrived && large == sysex(kLargeEvent) && large_packets == 1,
        "one 12000-byte event, beyond the default input pool, arrives whole (" +
            std::to_string(large.size()) + " bytes in " + std::to_string(large_packets) +
            " packets)");

  midi->disconnect_source(in, source);
  // The send must still complete with no listener connected. The 100 ms pause then gives any stray
  // echo time to show up before the collector is checked.
  check(send(*midi, out, destination, sysex(16)), "a send after disconnecting completes");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  check(collector.take().empty(), "nothing arrives after disconnecting");
  // The ports are disposed before the client that owns them.
  midi->dispose_port(in);
  midi->dispose_port(out);
  midi->dispose_client(seq_client);

  if (argc > 1) {
    // The emulator is told to report hardware version 2, which is what the discovery check below
    // expects.
    testsupport::BackgroundProgram emulator(argv[1], {"--alsa", "--hw-version", "2"});
    check(emulator.wait_for_line("ready"), "klt50-emulator is ready on ALSA");
    host::SteadyClock clock;
    host::ScriptedUi ui;
    host::Installed installed(&clock, &ui, midi.get());
    ResetProgramState();
    copy_text(app_path, sizeof app_path, "/nonexistent/");
    copy_text(app_title, sizeof app_title, "KLT50 Programmer");
    check(StartMidiClient(), "StartMidiClient");
    const auto start = std::chrono::steady_clock::now();
    // Only FindMIDIPorts is timed, and the milliseconds are printed in the check's line.
    const std::uint8_t version = FindMIDIPorts();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    check(version == 2 && ui.alerts.empty(),
          "discovery finds the emulator behind Midi Through in " + std::to_string(ms) +
              " ms (version " + std::to_string(version) + ", device " + midi_device_name + ")");
    // The program's MIDI objects are closed before the emulator is stopped, so its summary covers
    // the whole exchange.
    StopMidiInput();
    StopMidiOutput();
    StopMidiClient();
    emulator.signal(SIGTERM);
    const std::string summary = emulator.finish();
    // The trailing comma makes the match exact, so a count such as 10 does not pass as 1.
    check(summary.find("commands: identity 1,") != std::string::npos,
          "the emulator got one identity query");
    std::printf("%s", summary.c_str());
  }
  std::printf("%s\n", failures == 0 ? "ALL PASSED" : "SOME FAILED");
  return failures == 0 ? 0 : 1;
}
