// The in-process MIDI service: endpoints, clients, ports and connections kept under one lock, and a
// service thread that hands sends to devices and delivers what devices queue to input ports.
//
// Determinism on a VirtualClock: the service thread only works while the thread that drives the
// clock waits for it (in send_sysex, or in the clock's advance through settle), so a test gives the
// same interleaving every run. Sends are handed over at once; deliveries are made in order of their
// due time, then of queueing.
#include "host/midi/virtual/virtual_midi.h"

#include "host/clock/virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace host {
namespace {

// One destination or source of a device. `device_id` leads back to its Device record, so removing
// a device erases exactly its endpoints. Both endpoints of one device carry the same address.
struct Endpoint {
  MidiHandle handle;
  std::string name;
  int device_id;
  std::string address;
};

// An input port uses `read_proc`, `ref_con` and `sources`. An output port uses only `destination`,
// which `reachable` compares with a send's destination when the device needs a connection.
struct Port {
  MidiHandle client;
  bool input;
  MIDIReadProc read_proc;
  void* ref_con;
  std::vector<MidiHandle> sources;  // connected sources, in order of connection
  MidiHandle destination = 0;       // output ports: the destination connected to
};

// Keyed by the id that `add_device` returns. `destination` or `source` stays 0 when the device
// lacks that endpoint, and a null `device` takes sends without answering.
struct Device {
  MidiHandle destination = 0;
  MidiHandle source = 0;
  VirtualDevice* device = nullptr;
  bool needs_connection = false;
  // Example: a reply with delay 50 to a send at 100 is due at 150. A later send at 120 whose reply
  // has delay 10 would be due at 130, but `max` lifts it to 150, and its higher sequence number
  // puts it after the first.
  std::uint64_t last_due = 0;  // keeps one device's output in the order it was queued
};

// A send accepted by `send_sysex` and waiting for the service thread. `bytes` is its own copy, and
// `sent_at` is the clock time of acceptance, the base for every delay the device asks for.
struct SendJob {
  MIDISysexSendRequest* request;
  MIDICompletionProc completion;
  MidiHandle destination;
  MidiHandle port;
  std::vector<std::uint8_t> bytes;
  std::uint64_t sent_at;
  // `sent` is only ever appended to, so this index stays valid for `hand_over` to write the result
  // back.
  std::size_t record;  // its place in `sent`
};

// `source` is the device's source handle when the batch was scheduled. It is 0 for a device
// without a source; since handles start at 1, `deliver` then finds no endpoint and drops the
// batch.
struct Delivery {
  MidiHandle source;
  std::vector<std::uint8_t> bytes;
  std::size_t packet_size;
};

// What a device queues during one receive call; scheduled once the call has returned.
class CollectingOutput final : public VirtualOutput {
 public:
  struct Queued {
    std::vector<std::uint8_t> bytes;
    std::uint32_t delay_ms;
    std::size_t packet_size;
  };
  // Filled while the device's `receive` runs without the lock, and read only after `hand_over` has
  // taken the lock again.
  std::vector<Queued> queued;
  bool vanished = false;

  void send(std::vector<std::uint8_t> bytes, std::uint32_t delay_ms,
            std::size_t packet_size) override {
    queued.push_back({std::move(bytes), delay_ms, packet_size});
  }
  void vanish() override { vanished = true; }
};

// Cuts `bytes` into packets of at most `packet_size` bytes (0: as few as a packet's length
// allows). No bytes make one empty packet: a device that queues nothing is heard all the same.
std::vector<MIDIPacket> make_packets(const std::vector<std::uint8_t>& bytes,
                                     std::size_t packet_size) {
  std::vector<MIDIPacket> packets;
  split_into_packets(
      bytes.data(), bytes.size(), 0, [&](const MIDIPacket& packet) { packets.push_back(packet); },
      packet_size);
  // When splitting yields no packet, this single packet keeps the read procedure called with a
  // list of one.
  if (packets.empty()) packets.push_back({0, 0, bytes.data()});
  return packets;
}

}  // namespace

// Every field is guarded by `mutex`. `busy` and the `*_in_hand` fields describe what the service
// thread is doing while it has released the lock, so that callers can wait for it to finish.
struct VirtualMidiService::Impl {
  // The `dynamic_cast` alone chooses virtual-time mode: any other Clock leaves `virtual_clock`
  // null.
  explicit Impl(Clock& service_clock)
      : clock(service_clock), virtual_clock(dynamic_cast<VirtualClock*>(&service_clock)) {}

  Clock& clock;
  VirtualClock* virtual_clock;  // null: the clock runs in real time
  // Returned by `add_listener`; the destructor uses it to unregister.
  int listener_token = 0;

  std::mutex mutex;
  std::condition_variable wake;  // the service thread waits here for work
  std::condition_variable done;  // settle, cancel_send and disconnections wait here
  // Set only by the destructor. It ends `run` and releases anyone waiting in `settle`.
  bool stopping = false;

  // Clients, ports and endpoints all draw from this one counter, so a handle names at most one
  // object, and 0 names none.
  MidiHandle next_handle = 1;  // handles are never reused
  int next_device_id = 1;
  std::map<int, Device> devices;
  std::vector<Endpoint> destinations;  // in order of attachment
  std::vector<Endpoint> sources;
  std::vector<MidiHandle> clients;
  std::map<MidiHandle, Port> ports;

  std::deque<SendJob> sends;
  std::vector<MIDISysexSendRequest*> stalled;  // accepted, never to be completed
  // The map is ordered by key, so `begin()` is always the earliest due batch, and batches due at
  // the same time keep the order they were queued in.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Delivery> deliveries;  // (due, sequence)
  std::uint64_t next_sequence = 0;
  std::vector<SentMessage> sent;
  // Only grows. It lets `endpoint_gone` tell a removed endpoint from a handle that never existed.
  std::set<MidiHandle> gone;  // endpoints of devices removed
  MIDINotifyProc notify_proc = nullptr;
  void* notify_ref_con = nullptr;

  bool client_creation_fails = false;
  bool sends_never_complete = false;
  bool sends_refused = false;

  // What the service thread is doing outside the lock.
  bool busy = false;
  // `cancel_send` waits while this equals its request.
  MIDISysexSendRequest* request_in_hand = nullptr;
  // `remove_device` waits while this is its id.
  int device_in_hand = 0;
  // The input ports whose read procedures are being called right now.
  std::vector<MidiHandle> ports_in_hand;

  std::thread thread;

  // Callbacks (`receive`, read procedures, completion and notification procedures) run on the
  // service thread and may call back into the service. A wait for the service thread from there
  // would wait on itself, so those paths return early.
  bool on_service_thread() const { return std::this_thread::get_id() == thread.get_id(); }

  const Endpoint* find(const std::vector<Endpoint>& list, MidiHandle handle) const {
    for (const Endpoint& endpoint : list) {
      if (endpoint.handle == handle) return &endpoint;
    }
    return nullptr;
  }

  Port* find_port(MidiHandle handle, bool input) {
    auto it = ports.find(handle);
    return (it != ports.end() && it->second.input == input) ? &it->second : nullptr;
  }

  bool client_open(MidiHandle handle) const {
    return handle != 0 && std::find(clients.begin(), clients.end(), handle) != clients.end();
  }

  // Example: at now = 100, a delivery due at 100 keeps this false and one due at 101 makes it
  // true, because a later one waits for a later advance.
  bool settled(std::uint64_t now) const {
    return sends.empty() && !busy && (deliveries.empty() || deliveries.begin()->first.first > now);
  }

  void settle(std::uint64_t now) {
    std::unique_lock lock(mutex);
    settle_locked(lock, now);
  }

  void settle_locked(std::unique_lock<std::mutex>& lock, std::uint64_t now) {
    // Waking `run` is needed because on virtual time it only waits without a timeout. `stopping`
    // ends the wait so that destruction cannot hang a settle.
    if (on_service_thread() || settled(now)) return;
    wake.notify_all();
    done.wait(lock, [&] { return stopping || settled(now); });
  }

  // Tells the client's procedure, outside the lock (it wakes the main thread).
  void notify(std::unique_lock<std::mutex>& lock, MIDINotificationMessageID id) {
    // The procedure and its context are copied under the lock so that they belong together. While
    // the lock is released, any state may change, so a caller must re-read what it needs
    // afterwards.
    const MIDINotifyProc proc = notify_proc;
    void* ref_con = notify_ref_con;
    if (proc == nullptr) return;
    lock.unlock();
    const MIDINotification message{id, sizeof(MIDINotification)};
    proc(&message, ref_con);
    lock.lock();
  }

  // Both handles go into `gone`. Output ports keep their `destination` field, but sends to it fail
  // in `reachable` because the endpoint is no longer listed. The source is removed from every
  // input port, so `connections()` falls accordingly.
  void remove_device_locked(int id) {
    auto it = devices.find(id);
    if (it == devices.end()) return;
    const MidiHandle source = it->second.source;
    if (it->second.destination != 0) gone.insert(it->second.destination);
    if (source != 0) gone.insert(source);
    std::erase_if(destinations, [id](const Endpoint& e) { return e.device_id == id; });
    std::erase_if(sources, [id](const Endpoint& e) { return e.device_id == id; });
    // A source that is gone is connected to nothing any more.
    for (auto& [handle, port] : ports) std::erase(port.sources, source);
    devices.erase(it);
  }

  // Order of work: queued sends first, then deliveries due by the clock, then sleep. `done` is
  // notified before every sleep so that `settle` can check again.
  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!sends.empty()) {
        SendJob job = std::move(sends.front());
        sends.pop_front();
        hand_over(lock, job);
        continue;
      }
      if (!deliveries.empty()) {
        const std::uint64_t now = clock.now_ms();
        auto first = deliveries.begin();
        const std::uint64_t due = first->first.first;
        if (due <= now) {
          Delivery delivery = std::move(first->second);
          deliveries.erase(first);
          deliver(lock, delivery);
          continue;
        }
        // Real time: sleep until the earliest due time or a wake-up, then look again. On virtual
        // time there is no timed wait; only a send or an advance of the clock wakes the thread.
        if (virtual_clock == nullptr) {
          done.notify_all();
          wake.wait_for(lock, std::chrono::milliseconds(due - now));
          continue;
        }
      }
      done.notify_all();
      wake.wait(lock);
    }
    // Lets waiters see `stopping` and return.
    done.notify_all();
  }

  // Whether the send can reach its destination's device; when not, the request says why.
  bool reachable(const SendJob& job, const Endpoint* endpoint) {
    if (endpoint == nullptr) {
      fail_request(job.request, SendResult::kDisconnected, "the destination has gone");
      return false;
    }
    const Port* port = find_port(job.port, false);
    if (devices[endpoint->device_id].needs_connection &&
        (port == nullptr || port->destination != job.destination)) {
      fail_request(job.request, SendResult::kRefused,
                   "the destination refused a message from a port not connected to it");
      return false;
    }
    return true;
  }

  // Gives one send to its destination's device, schedules what the device answers and marks the
  // request complete.
  void hand_over(std::unique_lock<std::mutex>& lock, SendJob& job) {
    // `busy` keeps `settle` from returning while the device runs without the lock.
    busy = true;
    request_in_hand = job.request;
    int device_id = 0;
    VirtualDevice* target = nullptr;
    const Endpoint* endpoint = find(destinations, job.destination);
    if (reachable(job, endpoint)) {
      device_id = endpoint->device_id;
      target = devices[device_id].device;
    }
    // Records the request's result as it stands after `reachable`, so `sent()` shows which sends
    // were refused or disconnected.
    sent[job.record].result = job.request->result;
    device_in_hand = device_id;

    CollectingOutput out;
    if (target != nullptr) {
      lock.unlock();
      // Runs without the lock, so the device may call into the service, for example `add_device`,
      // without deadlocking.
      target->receive(job.bytes.data(), job.bytes.size(), out);
      lock.lock();
    }
    // Another thread's `remove_device` waits for `device_in_hand`, so the device can only have
    // gone through a call on this thread during `receive`. If it has gone, what it queued is
    // dropped.
    auto device = devices.find(device_id);
    if (device != devices.end()) {
      for (auto& queued : out.queued) {
        // Each batch is due at its delay after the send was accepted, but never before the
        // device's previous batch.
        const std::uint64_t due = std::max(job.sent_at + queued.delay_ms, device->second.last_due);
        device->second.last_due = due;
        deliveries.emplace(
            std::make_pair(due, next_sequence++),
            Delivery{device->second.source, std::move(queued.bytes), queued.packet_size});
      }
      // Removal erases the device's source, so the batches it just queued are dropped in `deliver`
      // and never arrive.
      if (out.vanished) remove_device_locked(device_id);
    }
    device_in_hand = 0;

    lock.unlock();
    // A release store: a thread that reads `complete` as true with an acquire load also sees the
    // request's result.
    job.request->complete.store(true, std::memory_order_release);
    if (job.completion != nullptr) job.completion(job.request);
    lock.lock();
    if (out.vanished) notify(lock, MIDINotificationMessageID::kMIDIMsgObjectRemoved);
    // Cleared only after the completion and notification have run, so `cancel_send` returns only
    // once the service no longer touches the request.
    request_in_hand = nullptr;
    busy = false;
    done.notify_all();
  }

  // Hands one queued batch to every input port connected to its source.
  void deliver(std::unique_lock<std::mutex>& lock, const Delivery& delivery) {
    if (find(sources, delivery.source) == nullptr) return;  // the device has gone
    // Readers are gathered under the lock, and their ports are put in `ports_in_hand` before
    // unlocking, so `dispose_port` and `disconnect_source` wait until these calls have ended.
    std::vector<std::pair<MIDIReadProc, void*>> readers;
    for (auto& [handle, port] : ports) {
      const bool connected = std::find(port.sources.begin(), port.sources.end(), delivery.source) !=
                             port.sources.end();
      if (!port.input || !connected || port.read_proc == nullptr) continue;
      readers.emplace_back(port.read_proc, port.ref_con);
      ports_in_hand.push_back(handle);
    }
    if (readers.empty()) return;

    busy = true;
    const std::vector<MIDIPacket> packets = make_packets(delivery.bytes, delivery.packet_size);
    // `list` points into `packets`, which stays alive until every reader has been called.
    const MIDIPacketList list{static_cast<std::uint32_t>(packets.size()), packets.data()};
    lock.unlock();
    for (const auto& [read_proc, ref_con] : readers) read_proc(&list, ref_con, nullptr);
    lock.lock();
    ports_in_hand.clear();
    busy = false;
    done.notify_all();
  }

  // Waits until the service thread no longer calls the port's read procedure.
  void wait_port_idle(std::unique_lock<std::mutex>& lock, MidiHandle port) {
    // On the service thread a read procedure may dispose of its own port; waiting there would
    // never end.
    if (on_service_thread()) return;
    done.wait(lock, [&] {
      return std::find(ports_in_hand.begin(), ports_in_hand.end(), port) == ports_in_hand.end();
    });
  }
};

VirtualMidiService::VirtualMidiService(Clock& clock) : impl_(std::make_unique<Impl>(clock)) {
  // The thread gets a raw pointer. This is sound because `impl_` lives until the destructor has
  // joined the thread.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  if (impl_->virtual_clock != nullptr) {
    // Each advance of the clock then calls `settle` on the advancing thread, blocking it until
    // deliveries due by then are made.
    impl_->listener_token = impl_->virtual_clock->add_listener(
        [impl = impl_.get()](std::uint64_t now) { impl->settle(now); });
  }
}

VirtualMidiService::~VirtualMidiService() {
  // The listener is removed first, so no advance reaches a service that is shutting down.
  if (impl_->virtual_clock != nullptr) impl_->virtual_clock->remove_listener(impl_->listener_token);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wake.notify_all();
  }
  impl_->thread.join();
}

int VirtualMidiService::add_device(const VirtualEndpoints& endpoints) {
  std::unique_lock lock(impl_->mutex);
  // Ids start at 1 and are never reused.
  const int id = impl_->next_device_id++;
  Device& device = impl_->devices[id];
  device.device = endpoints.device;
  device.needs_connection = endpoints.needs_connection;
  // Example: the third device added with no address gets "3:0".
  const std::string address =
      endpoints.address.empty() ? std::to_string(id) + ":0" : endpoints.address;
  if (!endpoints.destination_name.empty()) {
    device.destination = impl_->next_handle++;
    impl_->destinations.push_back({device.destination, endpoints.destination_name, id, address});
  }
  if (!endpoints.source_name.empty()) {
    device.source = impl_->next_handle++;
    impl_->sources.push_back({device.source, endpoints.source_name, id, address});
  }
  impl_->notify(lock, MIDINotificationMessageID::kMIDIMsgObjectAdded);
  return id;
}

void VirtualMidiService::remove_device(int id) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->on_service_thread()) {
    // Waits while the service thread is handing a send to this device. On the service thread
    // itself (a device removing itself during `receive`) there is no wait.
    impl_->done.wait(lock, [&] { return impl_->device_in_hand != id; });
  }
  // An unknown or already removed id sends no notification.
  if (impl_->devices.count(id) == 0) return;
  impl_->remove_device_locked(id);
  impl_->notify(lock, MIDINotificationMessageID::kMIDIMsgObjectRemoved);
}

void VirtualMidiService::set_client_creation_fails(bool fails) {
  std::lock_guard lock(impl_->mutex);
  impl_->client_creation_fails = fails;
}

void VirtualMidiService::set_sends_never_complete(bool never) {
  std::lock_guard lock(impl_->mutex);
  impl_->sends_never_complete = never;
}

void VirtualMidiService::set_sends_refused(bool refused) {
  std::lock_guard lock(impl_->mutex);
  impl_->sends_refused = refused;
}

// Returns a copy taken under the lock.
std::vector<VirtualMidiService::SentMessage> VirtualMidiService::sent() {
  std::lock_guard lock(impl_->mutex);
  return impl_->sent;
}

int VirtualMidiService::open_clients() {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->clients.size());
}

int VirtualMidiService::open_ports() {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->ports.size());
}

int VirtualMidiService::connections() {
  std::lock_guard lock(impl_->mutex);
  std::size_t count = 0;
  // Only input-port connections are counted; an output port's destination is not.
  for (const auto& [handle, port] : impl_->ports) count += port.sources.size();
  return static_cast<int>(count);
}

void VirtualMidiService::settle() {
  impl_->settle(impl_->clock.now_ms());
}

MidiHandle VirtualMidiService::create_client(const char* /*name*/) {
  std::lock_guard lock(impl_->mutex);
  // 0 is the handle that no object has.
  if (impl_->client_creation_fails) return 0;
  const MidiHandle handle = impl_->next_handle++;
  impl_->clients.push_back(handle);
  return handle;
}

void VirtualMidiService::dispose_client(MidiHandle client) {
  // The client's ports stay counted until they are disposed themselves, so that a test sees a
  // port left behind.
  std::lock_guard lock(impl_->mutex);
  std::erase(impl_->clients, client);
}

MidiHandle VirtualMidiService::create_output_port(MidiHandle client, const char* /*name*/) {
  std::lock_guard lock(impl_->mutex);
  // Ports require an open client, so after `dispose_client` no new port can be created for it.
  if (!impl_->client_open(client)) return 0;
  const MidiHandle handle = impl_->next_handle++;
  impl_->ports.emplace(handle, Port{client, false, nullptr, nullptr, {}});
  return handle;
}

MidiHandle VirtualMidiService::create_input_port(MidiHandle client, const char* /*name*/,
                                                 MIDIReadProc read_proc, void* ref_con) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->client_open(client)) return 0;
  const MidiHandle handle = impl_->next_handle++;
  impl_->ports.emplace(handle, Port{client, true, read_proc, ref_con, {}});
  return handle;
}

void VirtualMidiService::dispose_port(MidiHandle port) {
  std::unique_lock lock(impl_->mutex);
  // The port is erased before the wait, so `deliver`, which gathers readers under the lock, cannot
  // pick it again.
  if (impl_->ports.erase(port) == 0) return;
  impl_->wait_port_idle(lock, port);
}

std::int32_t VirtualMidiService::number_of_destinations() {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::int32_t>(impl_->destinations.size());
}

std::int32_t VirtualMidiService::number_of_sources() {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::int32_t>(impl_->sources.size());
}

MidiHandle VirtualMidiService::destination(std::int32_t index) {
  std::lock_guard lock(impl_->mutex);
  // An index out of range gives 0, which no endpoint has.
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->destinations.size()) return 0;
  return impl_->destinations[static_cast<std::size_t>(index)].handle;
}

MidiHandle VirtualMidiService::source(std::int32_t index) {
  std::lock_guard lock(impl_->mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->sources.size()) return 0;
  return impl_->sources[static_cast<std::size_t>(index)].handle;
}

bool VirtualMidiService::endpoint_name(MidiHandle endpoint, std::string& name) {
  std::lock_guard lock(impl_->mutex);
  const Endpoint* found = impl_->find(impl_->destinations, endpoint);
  if (found == nullptr) found = impl_->find(impl_->sources, endpoint);
  if (found == nullptr) return false;
  name = found->name;
  return true;
}

bool VirtualMidiService::endpoint_address(MidiHandle endpoint, std::string& address) {
  std::lock_guard lock(impl_->mutex);
  const Endpoint* found = impl_->find(impl_->destinations, endpoint);
  if (found == nullptr) found = impl_->find(impl_->sources, endpoint);
  if (found == nullptr) return false;
  address = found->address;
  return true;
}

bool VirtualMidiService::endpoint_gone(MidiHandle endpoint) {
  std::lock_guard lock(impl_->mutex);
  // Only endpoints of removed devices are in `gone`, so a handle that never existed gives false.
  return impl_->gone.contains(endpoint);
}

void VirtualMidiService::set_notification_proc(MIDINotifyProc proc, void* ref_con) {
  std::lock_guard lock(impl_->mutex);
  impl_->notify_proc = proc;
  impl_->notify_ref_con = ref_con;
}

std::vector<std::string> VirtualMidiService::services() {
  return {"the virtual MIDI service"};
}

bool VirtualMidiService::connect_source(MidiHandle input_port, MidiHandle source) {
  std::lock_guard lock(impl_->mutex);
  Port* port = impl_->find_port(input_port, true);
  // A repeated connection returns true without a second entry, so `connections()` counts it once.
  if (port == nullptr || impl_->find(impl_->sources, source) == nullptr) return false;
  if (std::find(port->sources.begin(), port->sources.end(), source) == port->sources.end()) {
    port->sources.push_back(source);
  }
  return true;
}

bool VirtualMidiService::connect_destination(MidiHandle output_port, MidiHandle destination) {
  std::lock_guard lock(impl_->mutex);
  Port* port = impl_->find_port(output_port, false);
  // An output port holds one destination; connecting another replaces it.
  if (port == nullptr || impl_->find(impl_->destinations, destination) == nullptr) return false;
  port->destination = destination;
  return true;
}

void VirtualMidiService::disconnect_destination(MidiHandle output_port, MidiHandle destination) {
  std::lock_guard lock(impl_->mutex);
  Port* port = impl_->find_port(output_port, false);
  // Disconnecting a destination other than the connected one changes nothing.
  if (port != nullptr && port->destination == destination) port->destination = 0;
}

void VirtualMidiService::disconnect_source(MidiHandle input_port, MidiHandle source) {
  std::unique_lock lock(impl_->mutex);
  Port* port = impl_->find_port(input_port, true);
  if (port == nullptr) return;
  // The wait is for the port as a whole: any delivery already calling its read procedure finishes
  // before this returns.
  std::erase(port->sources, source);
  impl_->wait_port_idle(lock, input_port);
}

bool VirtualMidiService::send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) {
  std::unique_lock lock(impl_->mutex);
  // Refused sends are not recorded in `sent`.
  if (impl_->sends_refused || request == nullptr) return false;
  if (impl_->find_port(output_port, false) == nullptr) return false;
  // A null buffer with zero bytes is accepted as an empty message.
  if (request->data == nullptr && request->bytesToSend > 0) return false;

  // The bytes are copied now: the service never reads the caller's buffer later.
  std::vector<std::uint8_t> bytes(request->data, request->data + request->bytesToSend);
  const Endpoint* endpoint = impl_->find(impl_->destinations, request->destination);
  // A send to an unknown destination is still recorded, with an empty name and address.
  // `reachable` later fails it as disconnected.
  impl_->sent.push_back({endpoint != nullptr ? endpoint->name : std::string(), bytes,
                         endpoint != nullptr ? endpoint->address : std::string()});
  // A stalled send is recorded in `sent` but never queued, so its entry's result is never updated.
  if (impl_->sends_never_complete) {
    impl_->stalled.push_back(request);
    return true;
  }
  const std::uint64_t now = impl_->clock.now_ms();
  impl_->sends.push_back({request, request->completionProc, request->destination, output_port,
                          std::move(bytes), now, impl_->sent.size() - 1});
  impl_->wake.notify_all();
  // On virtual time the send is handed over before the sender goes on, so that every run sees
  // the same order of events.
  if (impl_->virtual_clock != nullptr) impl_->settle_locked(lock, now);
  return true;
}

void VirtualMidiService::cancel_send(MIDISysexSendRequest* request) {
  std::unique_lock lock(impl_->mutex);
  // Queued and stalled sends are dropped without completion. A send in hand is waited for; one
  // handed over earlier has already run its completion.
  std::erase_if(impl_->sends, [request](const SendJob& job) { return job.request == request; });
  std::erase(impl_->stalled, request);
  if (impl_->on_service_thread()) return;
  impl_->done.wait(lock, [&] { return impl_->request_in_hand != request; });
}

}  // namespace host
