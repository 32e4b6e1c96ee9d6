// What the MIDI services keep alike (ALSA, JACK, WinMM and Web MIDI; a new backend's too): the
// handles they hand out for their one client, for their ports and for the endpoints of the system,
// what each handle stands for, and the endpoint lists as last read. A backend brings its own
// records:
//   Port         a port of ours, with `bool input` and `std::size_t slot` (its place among the
//                ports of its direction) and whatever the backend needs to reach it;
//   EndpointKey  what tells one endpoint from another across listings (ordered);
//   Endpoint     such an endpoint, with `std::string name`, the name handed out.
// Only the thread that calls the service (the main thread) touches the tables. Completing a send
// request is in host/midi_service.h (complete_request, complete_failed).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/midi_service.h"

namespace host {

// The endpoints of one direction, in the order in which the backend last listed them.
class EndpointList {
 public:
  std::int32_t size() const { return static_cast<std::int32_t>(handles_.size()); }
  // The endpoint at `index`; 0 when there is none.
  MidiHandle at(std::int32_t index) const {
    return index < 0 || static_cast<std::size_t>(index) >= handles_.size()
               ? 0
               : handles_[static_cast<std::size_t>(index)];
  }

 private:
  template <typename, typename, typename>
  friend class HandleTables;
  std::vector<MidiHandle> handles_;
};

// What a service's own thread learns of endpoints coming and going, passed on: the client's
// notification procedure is told at once, and what went is queued for the main thread, which
// marks it gone at its next look. Neither side is a real-time thread, so a lock is fine; the
// procedure is called under it, so that once set_proc has returned the old one is no longer called.
template <typename Gone>
class EndpointNotices {
 public:
  void set_proc(MIDINotifyProc proc, void* ref_con) {
    std::lock_guard lock(mutex_);
    proc_ = proc;
    ref_con_ = ref_con;
  }
  void added() {
    std::lock_guard lock(mutex_);
    tell(MIDINotificationMessageID::kMIDIMsgObjectAdded);
  }
  void removed(const Gone& gone) {
    std::lock_guard lock(mutex_);
    removed_.push_back(gone);
    tell(MIDINotificationMessageID::kMIDIMsgObjectRemoved);
  }
  std::vector<Gone> take_removed() {
    std::lock_guard lock(mutex_);
    std::vector<Gone> taken;
    taken.swap(removed_);
    return taken;
  }

 private:
  void tell(MIDINotificationMessageID id) {
    if (proc_ == nullptr) return;
    const MIDINotification message{id, sizeof(MIDINotification)};
    proc_(&message, ref_con_);
  }

  std::mutex mutex_;
  std::vector<Gone> removed_;
  MIDINotifyProc proc_ = nullptr;
  void* ref_con_ = nullptr;
};

template <typename Port, typename EndpointKey, typename Endpoint>
class HandleTables {
 public:
  // ---- The client: one at a time ----

  bool has_client() const { return client_ != 0; }
  // Whether `client` is the client handed out now.
  bool is_client(MidiHandle client) const { return client != 0 && client == client_; }
  // Hands out a handle for a new client; the caller has made sure there is none.
  MidiHandle add_client() {
    client_ = next_handle_++;
    return client_;
  }
  // Ends `client`: every port still held is handed to `dispose_port` first, which takes it out of
  // the table. False, with nothing done, when `client` is not the client handed out.
  template <typename DisposePort>
  bool end_client(MidiHandle client, DisposePort dispose_port) {
    if (!is_client(client)) return false;
    std::vector<MidiHandle> held;
    for (const auto& [handle, port] : ports_) held.push_back(handle);
    for (MidiHandle handle : held) dispose_port(handle);
    client_ = 0;
    return true;
  }

  // ---- Our ports ----

  // The lowest of kSlots slots that no port of the direction holds; kSlots when all are held.
  template <std::size_t kSlots>
  std::size_t free_slot(bool input) const {
    std::array<bool, kSlots> used{};
    for (const auto& [handle, port] : ports_) {
      if (port.input == input) used[port.slot] = true;
    }
    return static_cast<std::size_t>(std::find(used.begin(), used.end(), false) - used.begin());
  }

  MidiHandle add_port(Port port) {
    const MidiHandle handle = next_handle_++;
    ports_.emplace(handle, std::move(port));
    return handle;
  }

  // The port of that handle and direction; null when there is none.
  const Port* find_port(MidiHandle handle, bool input) const {
    const auto it = ports_.find(handle);
    return it == ports_.end() || it->second.input != input ? nullptr : &it->second;
  }

  // Takes the port out of the table; nothing when the handle is no port of ours.
  std::optional<Port> take_port(MidiHandle handle) {
    const auto it = ports_.find(handle);
    if (it == ports_.end()) return std::nullopt;
    Port port = std::move(it->second);
    ports_.erase(it);
    return port;
  }

  // ---- Other clients' endpoints ----

  EndpointList& destinations() { return destinations_; }
  EndpointList& sources() { return sources_; }

  // Empties `list` before the backend lists its direction anew.
  void start_listing(EndpointList& list) { list.handles_.clear(); }

  // Appends the endpoint found under `key` to `list`. A key listed before keeps its handle (the
  // record is brought up to date); a new one gets a new handle. Handles are never reused.
  MidiHandle list_endpoint(EndpointList& list, const EndpointKey& key, Endpoint endpoint) {
    auto [it, added] = handle_of_key_.try_emplace(key, 0);
    if (added) it->second = next_handle_++;
    endpoints_.insert_or_assign(it->second, std::move(endpoint));
    list.handles_.push_back(it->second);
    return it->second;
  }

  // The endpoint last listed under `key`; null when the key is not known (or was forgotten).
  const Endpoint* endpoint_under(const EndpointKey& key) const {
    const auto it = handle_of_key_.find(key);
    return it == handle_of_key_.end() ? nullptr : find_endpoint(it->second);
  }

  // Forgets `key`: the next listing gives the port found under it a new handle.
  void forget(const EndpointKey& key) { handle_of_key_.erase(key); }

  // The endpoint listed under `key` has gone: its handle stays gone for good, and the next listing
  // gives a port found under the key a new handle.
  void mark_gone(const EndpointKey& key) {
    const auto it = handle_of_key_.find(key);
    if (it == handle_of_key_.end()) return;
    gone_.insert(it->second);
    handle_of_key_.erase(it);
  }
  // Marks gone every endpoint whose key `matches` says so.
  template <typename Matches>
  void mark_gone_if(Matches matches) {
    for (auto it = handle_of_key_.begin(); it != handle_of_key_.end();) {
      if (matches(it->first)) {
        gone_.insert(it->second);
        it = handle_of_key_.erase(it);
      } else {
        ++it;
      }
    }
  }
  bool is_gone(MidiHandle handle) const { return gone_.contains(handle); }

  // The endpoint of that handle; null when the handle was never handed out for one.
  const Endpoint* find_endpoint(MidiHandle handle) const {
    const auto it = endpoints_.find(handle);
    return it == endpoints_.end() ? nullptr : &it->second;
  }

  // The endpoint's name; false for an unknown handle or a name longer than the transport takes.
  bool endpoint_name(MidiHandle handle, std::string& name) const {
    const Endpoint* endpoint = find_endpoint(handle);
    if (endpoint == nullptr || endpoint->name.size() > kMaxEndpointNameBytes) return false;
    name = endpoint->name;
    return true;
  }

  // The endpoint's address, made by `address_of` from its record; false for an unknown handle or
  // an address longer than the transport takes.
  template <typename AddressOf>
  bool endpoint_address(MidiHandle handle, std::string& address, AddressOf address_of) const {
    const Endpoint* endpoint = find_endpoint(handle);
    if (endpoint == nullptr) return false;
    std::string made = address_of(*endpoint);
    if (made.size() > kMaxEndpointNameBytes) return false;
    address = std::move(made);
    return true;
  }

 private:
  MidiHandle next_handle_ = 1;  // one sequence for the client, ports and endpoints
  MidiHandle client_ = 0;
  std::map<MidiHandle, Port> ports_;
  std::map<MidiHandle, Endpoint> endpoints_;
  std::map<EndpointKey, MidiHandle> handle_of_key_;
  std::set<MidiHandle> gone_;
  EndpointList destinations_;
  EndpointList sources_;
};

}  // namespace host

namespace host {

// The calls that read a MIDI service's endpoints, the same on every service whose endpoints are in
// HandleTables: a count lists the system's endpoints of its direction again, the others read what
// the last listing left. `Service` derives from TableListing<Service, Base> (Base: MidiService, or
// a backend's own interface built on it) and gives, to this class as a friend, its `tables_`,
// `list_destinations()`, `list_sources()` and `address_of(const Endpoint&)`, the address handed
// out.
template <typename Service, typename Base = MidiService>
class TableListing : public Base {
 public:
  std::int32_t number_of_destinations() override {
    service().list_destinations();
    return service().tables_.destinations().size();
  }

  std::int32_t number_of_sources() override {
    service().list_sources();
    return service().tables_.sources().size();
  }

  MidiHandle destination(std::int32_t index) override {
    return service().tables_.destinations().at(index);
  }
  MidiHandle source(std::int32_t index) override { return service().tables_.sources().at(index); }

  bool endpoint_name(MidiHandle endpoint, std::string& name) override {
    return service().tables_.endpoint_name(endpoint, name);
  }

  bool endpoint_address(MidiHandle endpoint, std::string& address) override {
    return service().tables_.endpoint_address(endpoint, address,
                                              [](const auto& e) { return Service::address_of(e); });
  }

 private:
  Service& service() { return static_cast<Service&>(*this); }
};

}  // namespace host
