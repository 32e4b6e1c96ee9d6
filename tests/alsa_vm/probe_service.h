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

#include "host/midi/forwarding_service.h"

namespace alsa_vm {

using Clock = std::chrono::steady_clock;

class ProbeService final : public host::ForwardingMidiService {
 public:
  struct Send {
    std::string destination;  // the endpoint's name
    Clock::time_point sent;
    std::uint32_t length;
  };

  using ForwardingMidiService::ForwardingMidiService;

  // Read procedure calls so far, on every input port.
  int read_calls() const { return read_calls_.load(std::memory_order_acquire); }
  const std::vector<Send>& sends() const { return sends_; }
  const std::vector<Clock::time_point>& disconnects() const { return disconnects_; }

  // The port's read procedure is wrapped; the wrapper outlives the port, so a call that is still
  // under way while the port goes never reads freed memory.
  host::MidiHandle create_input_port(host::MidiHandle owner, const char* name,
                                     host::MIDIReadProc read_proc, void* ref_con) override {
    taps_.push_back(std::make_unique<Tap>(Tap{this, read_proc, ref_con}));
    return inner().create_input_port(owner, name, &ProbeService::tap, taps_.back().get());
  }
  void disconnect_source(host::MidiHandle port, host::MidiHandle source) override {
    disconnects_.push_back(Clock::now());
    inner().disconnect_source(port, source);
  }
  bool send_sysex(host::MidiHandle port, host::MIDISysexSendRequest* request) override {
    std::string name;
    inner().endpoint_name(request->destination, name);
    sends_.push_back(Send{name, Clock::now(), request->bytesToSend});
    return inner().send_sysex(port, request);
  }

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

  std::atomic<int> read_calls_{0};
  std::vector<std::unique_ptr<Tap>> taps_;  // main thread only
  std::vector<Send> sends_;                 // main thread only
  std::vector<Clock::time_point> disconnects_;
};

}  // namespace alsa_vm
