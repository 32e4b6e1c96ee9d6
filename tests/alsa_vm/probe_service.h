// A MIDI service that passes every call to another one and watches the traffic: how many times a
// read procedure was called (one call per sequencer event), when each SysEx was sent and to which
// endpoint, and when each source was disconnected. The guest tests put it between the transport
// and the ALSA backend.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/midi_service.h"

namespace alsa_vm {

using Clock = std::chrono::steady_clock;

class ProbeService final : public host::MidiService {
 public:
  struct Send {
    std::string destination;  // the endpoint's name
    Clock::time_point sent;
    std::uint32_t length;
  };

  explicit ProbeService(host::MidiService& inner) : inner_(inner) {}

  // Read procedure calls so far, on every input port.
  int read_calls() const { return read_calls_.load(std::memory_order_acquire); }
  const std::vector<Send>& sends() const { return sends_; }
  const std::vector<Clock::time_point>& disconnects() const { return disconnects_; }

  host::MidiHandle create_client(const char* name) override { return inner_.create_client(name); }
  void dispose_client(host::MidiHandle handle) override { inner_.dispose_client(handle); }
  host::MidiHandle create_output_port(host::MidiHandle owner, const char* name) override {
    return inner_.create_output_port(owner, name);
  }
  // The port's read procedure is wrapped; the wrapper outlives the port, so a call that is still
  // under way while the port goes never reads freed memory.
  host::MidiHandle create_input_port(host::MidiHandle owner, const char* name,
                                     host::MIDIReadProc read_proc, void* ref_con) override {
    taps_.push_back(std::make_unique<Tap>(Tap{this, read_proc, ref_con}));
    return inner_.create_input_port(owner, name, &ProbeService::tap, taps_.back().get());
  }
  void dispose_port(host::MidiHandle port) override { inner_.dispose_port(port); }
  std::int32_t number_of_destinations() override { return inner_.number_of_destinations(); }
  std::int32_t number_of_sources() override { return inner_.number_of_sources(); }
  host::MidiHandle destination(std::int32_t index) override { return inner_.destination(index); }
  host::MidiHandle source(std::int32_t index) override { return inner_.source(index); }
  bool endpoint_name(host::MidiHandle endpoint, std::string& name) override {
    return inner_.endpoint_name(endpoint, name);
  }
  void connect_source(host::MidiHandle port, host::MidiHandle source) override {
    inner_.connect_source(port, source);
  }
  void disconnect_source(host::MidiHandle port, host::MidiHandle source) override {
    disconnects_.push_back(Clock::now());
    inner_.disconnect_source(port, source);
  }
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    std::string name;
    inner_.endpoint_name(request->destination, name);
    sends_.push_back(Send{name, Clock::now(), request->bytesToSend});
    return inner_.send_sysex(port, request);
  }
  void cancel_send(host::MIDISysexSendRequest* request) override { inner_.cancel_send(request); }

 private:
  struct Tap {
    ProbeService* self;
    host::MIDIReadProc read_proc;
    void* ref_con;
  };

  static void tap(const host::MIDIPacketList* list, void* ref_con, void* source_ref_con) {
    const Tap* tap = static_cast<const Tap*>(ref_con);
    tap->self->read_calls_.fetch_add(1, std::memory_order_acq_rel);
    if (tap->read_proc != nullptr) tap->read_proc(list, tap->ref_con, source_ref_con);
  }

  host::MidiService& inner_;
  std::atomic<int> read_calls_{0};
  std::vector<std::unique_ptr<Tap>> taps_;  // main thread only
  std::vector<Send> sends_;                 // main thread only
  std::vector<Clock::time_point> disconnects_;
};

}  // namespace alsa_vm
