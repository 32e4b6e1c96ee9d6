// What the transport's tests stand on: the virtual clock, the scripted interface and the virtual
// MIDI service, installed as the host; a pass-through service that notes what the transport asks
// of the MIDI service; and small devices that answer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main.h"
#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/midi/forwarding_service.h"
#include "host/midi/virtual/virtual_midi.h"
#include "host/ui/scripted_ui.h"
#include "midi/macmidi.h"

namespace midi_test {

using Bytes = std::vector<std::uint8_t>;

// Passes every call to another service and notes the names given, the ports sends went through,
// the cancelled sends and every handle released; declares the reply allowance it is given.
class RecordingService final : public host::ForwardingMidiService {
 public:
  using ForwardingMidiService::ForwardingMidiService;

  std::vector<std::string> names;              // client and port names, in order of creation
  std::vector<host::MidiHandle> send_ports;    // the output port of every send
  std::vector<host::MidiHandle> released;      // clients and ports, in order of release
  std::vector<host::MidiHandle> disconnected;  // sources, in order of disconnection
  int cancels = 0;
  std::uint32_t reply_allowance = 0;

  std::uint32_t reply_allowance_ms() override { return reply_allowance; }
  host::MidiHandle create_client(const char* name) override {
    names.emplace_back(name);
    return inner().create_client(name);
  }
  void dispose_client(host::MidiHandle handle) override {
    released.push_back(handle);
    inner().dispose_client(handle);
  }
  host::MidiHandle create_output_port(host::MidiHandle owner, const char* name) override {
    names.emplace_back(name);
    return inner().create_output_port(owner, name);
  }
  host::MidiHandle create_input_port(host::MidiHandle owner, const char* name,
                                     host::MIDIReadProc read_proc, void* ref_con) override {
    names.emplace_back(name);
    return inner().create_input_port(owner, name, read_proc, ref_con);
  }
  void dispose_port(host::MidiHandle port) override {
    released.push_back(port);
    inner().dispose_port(port);
  }
  void disconnect_source(host::MidiHandle port, host::MidiHandle src) override {
    disconnected.push_back(src);
    inner().disconnect_source(port, src);
  }
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    send_ports.push_back(port);
    return inner().send_sysex(port, request);
  }
  void cancel_send(host::MIDISysexSendRequest* request) override {
    ++cancels;
    inner().cancel_send(request);
  }
};

// Answers every message it receives with `reply` after `delay_ms` (nothing when `reply` is
// empty), cut into packets of `packet_size` bytes (0: one packet).
class Responder final : public host::VirtualDevice {
 public:
  explicit Responder(Bytes reply = {}, std::uint32_t delay_ms = 0, std::size_t packet_size = 0)
      : reply_(std::move(reply)), delay_ms_(delay_ms), packet_size_(packet_size) {}

  void receive(const std::uint8_t* data, std::size_t length, host::VirtualOutput& out) override {
    {
      std::lock_guard lock(mutex_);
      received_.emplace_back(data, data + length);
    }
    if (!reply_.empty()) out.send(reply_, delay_ms_, packet_size_);
  }

  std::vector<Bytes> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  Bytes reply_;
  std::uint32_t delay_ms_;
  std::size_t packet_size_;
  std::mutex mutex_;
  std::vector<Bytes> received_;
};

// A device unplugged by the first message it receives.
class Vanisher final : public host::VirtualDevice {
 public:
  void receive(const std::uint8_t*, std::size_t, host::VirtualOutput& out) override {
    out.vanish();
  }
};

// The identity reply of a device with hardware version `version`.
inline Bytes identity_reply(std::uint8_t version) {
  return {0xF0, 0x7E, 0x01, version, 0xF7};
}

// Clock, interface and MIDI service, installed as the host for as long as the rig lives.
struct Rig {
  explicit Rig(std::uint64_t start_ms = 0) : clock(start_ms) {}
  host::VirtualClock clock;
  host::ScriptedUi ui;
  host::VirtualMidiService service{clock};
  RecordingService midi{service};
  host::Installed installed{&clock, &ui, &midi};
};

// Starts every test from the transport's start-up state and tears down whatever a test left open.
class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { close_all(); }

  static void close_all() {
    StopMidiInput();
    StopMidiOutput();
    StopMidiClient();
    ResetProgramState();
  }

  host::VirtualClock& clock() { return rig_->clock; }
  host::ScriptedUi& ui() { return rig_->ui; }
  host::VirtualMidiService& service() { return rig_->service; }
  RecordingService& midi() { return rig_->midi; }

  // Closes everything and starts over with a clock that starts at `start_ms`.
  void restart_at(std::uint64_t start_ms) {
    close_all();
    rig_.reset();
    rig_ = std::make_unique<Rig>(start_ms);
  }

  // Attaches a device whose source and destination bear `name`.
  int attach(const std::string& name, host::VirtualDevice* device = nullptr) {
    return service().add_device({name, name, device});
  }

  // Creates the client and opens both ports on the endpoints named `name`.
  void open(const char* name) {
    ASSERT_TRUE(StartMidiClient());
    std::snprintf(midi_device_name, sizeof midi_device_name, "%s", name);
    ASSERT_TRUE(StartMidiOutput());
    ASSERT_TRUE(StartMidiInput());
  }

  static void feed(const Bytes& bytes) {
    for (std::uint8_t byte : bytes) process_midi_input(byte);
  }

  // The receive buffer's first `count` bytes.
  static Bytes buffer(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(midi_input_buffer[i].load());
    return bytes;
  }

 private:
  std::unique_ptr<Rig> rig_ = std::make_unique<Rig>();
};

}  // namespace midi_test
