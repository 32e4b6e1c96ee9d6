// An in-process MIDI service for tests. Devices attach to it as endpoints; whatever is sent to a
// device's destination is handed to the device on the service's own thread, and what the device
// answers reaches the connected input port's read procedure on that same thread, after the delay
// the device asks for, measured on the clock the service was given.
//
// On a VirtualClock the service keeps step with time: every advance of the clock blocks until the
// deliveries due by then are done, so a test runs the same way every time and never waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/midi_service.h"

namespace host {

// How a device answers: each call queues bytes for the device's source.
class VirtualOutput {
 public:
  virtual ~VirtualOutput() = default;
  // Queues `bytes` to arrive `delay_ms` after now, as one packet of `bytes.size()` bytes, or as
  // packets of at most `packet_size` bytes each (0: one packet). Bytes queued by one device arrive
  // in the order they were queued.
  virtual void send(std::vector<std::uint8_t> bytes, std::uint32_t delay_ms,
                    std::size_t packet_size = 0) = 0;
  // The device disappears: its endpoints are removed once this delivery is done; sends to it are
  // still marked complete (the bytes go nowhere), as a real service does once the device is gone.
  virtual void vanish() = 0;
};

class VirtualDevice {
 public:
  virtual ~VirtualDevice() = default;
  // One send to the device's destination, on the service's thread.
  virtual void receive(const std::uint8_t* data, std::size_t length, VirtualOutput& out) = 0;
};

struct VirtualEndpoints {
  VirtualEndpoints() = default;
  VirtualEndpoints(std::string destination, std::string source, VirtualDevice* handler = nullptr,
                   std::string at = {}, bool connection_needed = false)
      : destination_name(std::move(destination)),
        source_name(std::move(source)),
        device(handler),
        address(std::move(at)),
        needs_connection(connection_needed) {}

  std::string destination_name;     // empty: the device has no destination
  std::string source_name;          // empty: the device has no source
  VirtualDevice* device = nullptr;  // null: a silent device (sends are taken and dropped)
  // The endpoints' address, "client:port" (both have the same one, as a duplex port has); empty:
  // "<id>:0", the id that add_device returns.
  std::string address;
  // The destination refuses a message from an output port that is not connected to it, as a
  // port of a kernel MIDI driver does on the ALSA sequencer.
  bool needs_connection = false;
};

class VirtualMidiService final : public MidiService {
 public:
  // The clock must outlive the service. With a VirtualClock the service registers itself to keep
  // step with it.
  explicit VirtualMidiService(Clock& clock);
  ~VirtualMidiService() override;

  // Adds a device's endpoints after those already present and tells the client's notification
  // procedure; returns an id for remove_device.
  int add_device(const VirtualEndpoints& endpoints);
  // The device is unplugged: its endpoints go (for good: handles are never reused), sends to it
  // fail as disconnected, and the client's notification procedure is told.
  void remove_device(int id);

  // Failure injection for the service itself.
  void set_client_creation_fails(bool fails);
  void set_sends_never_complete(bool never);  // sends are accepted but never marked complete
  void set_sends_refused(bool refused);       // send_sysex returns false

  // Every message sent, in order, with the name of the destination it went to.
  struct SentMessage {
    std::string destination;
    std::vector<std::uint8_t> bytes;
    std::string address;                    // the destination's address
    SendResult result = SendResult::kSent;  // as the request was completed
  };
  std::vector<SentMessage> sent();
  // Ports and connections currently held (for leak checks in tests).
  int open_clients();
  int open_ports();
  int connections();

  // Blocks until every delivery due by the clock's present time has been made.
  void settle();

  // MidiService
  MidiHandle create_client(const char* name) override;
  void dispose_client(MidiHandle client) override;
  MidiHandle create_output_port(MidiHandle client, const char* name) override;
  MidiHandle create_input_port(MidiHandle client, const char* name, MIDIReadProc read_proc,
                               void* ref_con) override;
  void dispose_port(MidiHandle port) override;
  std::int32_t number_of_destinations() override;
  std::int32_t number_of_sources() override;
  MidiHandle destination(std::int32_t index) override;
  MidiHandle source(std::int32_t index) override;
  bool endpoint_name(MidiHandle endpoint, std::string& name) override;
  bool endpoint_address(MidiHandle endpoint, std::string& address) override;
  bool endpoint_gone(MidiHandle endpoint) override;
  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override;
  std::vector<std::string> services() override;
  bool connect_source(MidiHandle input_port, MidiHandle source) override;
  void disconnect_source(MidiHandle input_port, MidiHandle source) override;
  bool connect_destination(MidiHandle output_port, MidiHandle destination) override;
  void disconnect_destination(MidiHandle output_port, MidiHandle destination) override;
  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override;
  void cancel_send(MIDISysexSendRequest* request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
