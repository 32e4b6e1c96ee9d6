// A MIDI service that passes every call to another one. Wrappers that watch or change part of the
// traffic derive from it and override only that part.
#pragma once

#include <cstdint>
#include <string>

#include "host/midi_service.h"

namespace host {

// Each override here hands its arguments to the inner service unchanged and returns its result,
// with no state of its own.
class ForwardingMidiService : public MidiService {
 public:
  // Only a reference is kept: the wrapper owns nothing, and the inner service must outlive it.
  explicit ForwardingMidiService(MidiService& inner) : inner_(inner) {}

  // Handles pass through without translation, so the caller and any derived class deal in the
  // inner service's own client, port and endpoint handles.
  MidiHandle create_client(const char* name) override { return inner_.create_client(name); }
  void dispose_client(MidiHandle client) override { inner_.dispose_client(client); }
  MidiHandle create_output_port(MidiHandle client, const char* name) override {
    return inner_.create_output_port(client, name);
  }
  MidiHandle create_input_port(MidiHandle client, const char* name, MIDIReadProc read_proc,
                               void* ref_con) override {
    return inner_.create_input_port(client, name, read_proc, ref_con);
  }
  void dispose_port(MidiHandle port) override { inner_.dispose_port(port); }
  // Counts and indexes come from the inner service. A derived class that hides or adds endpoints
  // has to override the counts, destination/source and the endpoint queries together, or the
  // indexes disagree.
  std::int32_t number_of_destinations() override { return inner_.number_of_destinations(); }
  std::int32_t number_of_sources() override { return inner_.number_of_sources(); }
  MidiHandle destination(std::int32_t index) override { return inner_.destination(index); }
  MidiHandle source(std::int32_t index) override { return inner_.source(index); }
  bool endpoint_name(MidiHandle endpoint, std::string& name) override {
    return inner_.endpoint_name(endpoint, name);
  }
  bool endpoint_address(MidiHandle endpoint, std::string& address) override {
    return inner_.endpoint_address(endpoint, address);
  }
  bool endpoint_bridge(MidiHandle endpoint, EndpointBridge& bridge) override {
    return inner_.endpoint_bridge(endpoint, bridge);
  }
  bool endpoint_gone(MidiHandle endpoint) override { return inner_.endpoint_gone(endpoint); }
  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override {
    inner_.set_notification_proc(proc, ref_con);
  }
  std::uint32_t reply_allowance_ms() override { return inner_.reply_allowance_ms(); }
  std::vector<std::string> services() override { return inner_.services(); }
  bool connect_source(MidiHandle input_port, MidiHandle source) override {
    return inner_.connect_source(input_port, source);
  }
  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    inner_.disconnect_source(input_port, source);
  }
  bool connect_destination(MidiHandle output_port, MidiHandle destination) override {
    return inner_.connect_destination(output_port, destination);
  }
  void disconnect_destination(MidiHandle output_port, MidiHandle destination) override {
    inner_.disconnect_destination(output_port, destination);
  }
  // The same request object reaches the inner service, which completes it. cancel_send below
  // passes on that same pointer, so an override that sends a different request must also handle
  // its cancellation.
  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    return inner_.send_sysex(output_port, request);
  }
  void cancel_send(MIDISysexSendRequest* request) override { inner_.cancel_send(request); }

 protected:
  // Derived classes reach the wrapped service through this, for the calls their overrides still
  // forward.
  MidiService& inner() { return inner_; }

 private:
  // As a reference member, it deletes the implicit copy assignment, so a wrapper cannot be
  // reassigned to another inner service.
  MidiService& inner_;
};

}  // namespace host
