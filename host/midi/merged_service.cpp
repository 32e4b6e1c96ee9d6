// Several MIDI services as one.
//
// Endpoint handles carry the service's index in their top bits and the service's own handle in
// the rest. Clients and ports of the merge are its own objects (tagged with the top value), each
// standing for one client or port in every service that could make one.
//
// A send goes through the service that owns the destination. The service is handed a request of
// our own (the caller's destination is a merged handle) whose completion procedure completes the
// caller's request, so the caller sees completion exactly as the service reports it.

#include "host/midi/merged_service.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <utility>

namespace host {
namespace {

constexpr unsigned kLocalBits = 24;
constexpr MidiHandle kLocalMask = (MidiHandle{1} << kLocalBits) - 1;
constexpr std::size_t kMaxServices = 255;  // index 255 marks the merge's own objects
constexpr MidiHandle kOwnTag = MidiHandle{255} << kLocalBits;

class MergedService final : public MidiService {
 public:
  explicit MergedService(std::vector<std::unique_ptr<MidiService>> services)
      : services_(std::move(services)) {
    if (services_.size() > kMaxServices) services_.resize(kMaxServices);
    destination_counts_.assign(services_.size(), 0);
    source_counts_.assign(services_.size(), 0);
  }

  ~MergedService() override {
    // The services go first (they end their threads and any send in flight), then our request.
    services_.clear();
  }

  // A client in every service that can make one. With no services at all the client still
  // exists (and sees no endpoints); when every service refuses, there is none.
  MidiHandle create_client(const char* name) override {
    Members members;
    for (std::size_t i = 0; i < services_.size(); ++i) {
      if (const MidiHandle client = services_[i]->create_client(name)) {
        members.emplace_back(i, client);
      }
    }
    if (members.empty() && !services_.empty()) return 0;
    const MidiHandle handle = own_handle();
    clients_[handle] = std::move(members);
    return handle;
  }

  void dispose_client(MidiHandle client) override {
    const auto it = clients_.find(client);
    if (it == clients_.end()) return;
    for (auto port = ports_.begin(); port != ports_.end();) {
      if (port->second.client == client) {
        release(port->second);
        port = ports_.erase(port);
      } else {
        ++port;
      }
    }
    for (const auto& [index, member] : it->second) services_[index]->dispose_client(member);
    clients_.erase(it);
  }

  MidiHandle create_output_port(MidiHandle client, const char* name) override {
    return create_port(client, [&](MidiService& service, MidiHandle member) {
      return service.create_output_port(member, name);
    });
  }

  MidiHandle create_input_port(MidiHandle client, const char* name, MIDIReadProc read_proc,
                               void* ref_con) override {
    return create_port(client, [&](MidiService& service, MidiHandle member) {
      return service.create_input_port(member, name, read_proc, ref_con);
    });
  }

  void dispose_port(MidiHandle port) override {
    const auto it = ports_.find(port);
    if (it == ports_.end()) return;
    release(it->second);
    ports_.erase(it);
  }

  std::int32_t number_of_destinations() override {
    return count(destination_counts_, &MidiService::number_of_destinations);
  }
  std::int32_t number_of_sources() override {
    return count(source_counts_, &MidiService::number_of_sources);
  }

  MidiHandle destination(std::int32_t index) override {
    return endpoint_at(destination_counts_, index, &MidiService::destination);
  }
  MidiHandle source(std::int32_t index) override {
    return endpoint_at(source_counts_, index, &MidiService::source);
  }

  bool endpoint_name(MidiHandle endpoint, std::string& name) override {
    const auto [service, local] = split(endpoint);
    return service != nullptr && service->endpoint_name(local, name);
  }

  bool endpoint_address(MidiHandle endpoint, std::string& address) override {
    const auto [service, local] = split(endpoint);
    return service != nullptr && service->endpoint_address(local, address);
  }

  bool endpoint_bridge(MidiHandle endpoint, EndpointBridge& bridge) override {
    const auto [service, local] = split(endpoint);
    return service != nullptr && service->endpoint_bridge(local, bridge);
  }

  bool endpoint_gone(MidiHandle endpoint) override {
    const auto [service, local] = split(endpoint);
    return service != nullptr && service->endpoint_gone(local);
  }

  // Every service tells the caller's procedure itself.
  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override {
    for (auto& service : services_) service->set_notification_proc(proc, ref_con);
  }

  // The services that hold a client of ours, or all of them before any client is made.
  // A reply may come through any of the parts: the largest of their allowances.
  std::uint32_t reply_allowance_ms() override {
    std::uint32_t largest = 0;
    for (const auto& service : services_)
      largest = std::max(largest, service->reply_allowance_ms());
    return largest;
  }

  std::vector<std::string> services() override {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < services_.size(); ++i) {
      if (!clients_.empty() && !has_client(i)) continue;
      for (std::string& service : services_[i]->services()) all.push_back(std::move(service));
    }
    return all;
  }

  bool connect_source(MidiHandle input_port, MidiHandle source) override {
    const auto [index, local] = split_index(source);
    const MidiHandle member = member_port(input_port, index);
    return member != 0 && services_[index]->connect_source(member, local);
  }

  bool connect_destination(MidiHandle output_port, MidiHandle destination) override {
    const auto [index, local] = split_index(destination);
    const MidiHandle member = member_port(output_port, index);
    return member != 0 && services_[index]->connect_destination(member, local);
  }

  void disconnect_destination(MidiHandle output_port, MidiHandle destination) override {
    const auto [index, local] = split_index(destination);
    if (const MidiHandle member = member_port(output_port, index)) {
      services_[index]->disconnect_destination(member, local);
    }
  }

  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    const auto [index, local] = split_index(source);
    if (const MidiHandle member = member_port(input_port, index)) {
      services_[index]->disconnect_source(member, local);
    }
  }

  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    // One send at a time: the previous one must have completed or been cancelled.
    if (in_flight_ != nullptr && !inner_done_.load(std::memory_order_acquire)) return false;
    const auto [index, local] = split_index(request->destination);
    const MidiHandle member = member_port(output_port, index);
    if (member == 0) return false;
    inner_.destination = local;
    inner_.data = request->data;
    inner_.bytesToSend = request->bytesToSend;
    inner_.complete.store(false, std::memory_order_relaxed);
    inner_.completionProc = &MergedService::forward_completion;
    inner_.completionRefCon = this;
    inner_.result = SendResult::kSent;
    inner_.failure[0] = '\0';
    in_flight_ = request;
    in_flight_service_ = index;
    inner_done_.store(false, std::memory_order_relaxed);
    if (!services_[index]->send_sysex(member, &inner_)) {
      in_flight_ = nullptr;
      return false;
    }
    return true;
  }

  void cancel_send(MIDISysexSendRequest* request) override {
    if (request == nullptr || request != in_flight_ ||
        inner_done_.load(std::memory_order_acquire)) {
      return;
    }
    services_[in_flight_service_]->cancel_send(&inner_);
    in_flight_ = nullptr;
  }

 private:
  using Members = std::vector<std::pair<std::size_t, MidiHandle>>;  // (service index, handle)
  struct Port {
    MidiHandle client;
    Members members;
  };

  // Runs on the service's thread once our request is complete. Our request is free again before
  // the caller can see its own complete, so the caller's next send may use it.
  static void forward_completion(MIDISysexSendRequest* inner) {
    auto* self = static_cast<MergedService*>(inner->completionRefCon);
    MIDISysexSendRequest* outer = self->in_flight_;
    const MIDICompletionProc proc = outer->completionProc;
    outer->result = inner->result;
    std::copy(std::begin(inner->failure), std::end(inner->failure), std::begin(outer->failure));
    self->inner_done_.store(true, std::memory_order_release);
    outer->complete.store(true, std::memory_order_release);
    if (proc != nullptr) proc(outer);
  }

  bool has_client(std::size_t index) const {
    for (const auto& [handle, members] : clients_) {
      for (const auto& member : members) {
        if (member.first == index) return true;
      }
    }
    return false;
  }

  MidiHandle own_handle() {
    const MidiHandle handle = kOwnTag | (next_own_ & kLocalMask);
    next_own_ = next_own_ == kLocalMask ? 1 : next_own_ + 1;
    return handle;
  }

  template <typename Create>
  MidiHandle create_port(MidiHandle client, Create create) {
    const auto it = clients_.find(client);
    if (it == clients_.end()) return 0;
    Members members;
    for (const auto& [index, member] : it->second) {
      if (const MidiHandle port = create(*services_[index], member)) {
        members.emplace_back(index, port);
      }
    }
    if (members.empty() && !it->second.empty()) return 0;
    const MidiHandle handle = own_handle();
    ports_[handle] = Port{client, std::move(members)};
    return handle;
  }

  void release(const Port& port) {
    // A send still running through the port is ended by the service when the port goes.
    for (const auto& [index, member] : port.members) services_[index]->dispose_port(member);
  }

  MidiHandle member_port(MidiHandle port, std::size_t index) const {
    const auto it = ports_.find(port);
    if (it == ports_.end() || index >= services_.size()) return 0;
    for (const auto& [service, member] : it->second.members) {
      if (service == index) return member;
    }
    return 0;
  }

  std::int32_t count(std::vector<std::int32_t>& counts, std::int32_t (MidiService::*get)()) {
    std::int32_t total = 0;
    for (std::size_t i = 0; i < services_.size(); ++i) {
      counts[i] = std::max<std::int32_t>((*services_[i].*get)(), 0);
      total += counts[i];
    }
    return total;
  }

  // The endpoint at a merged index, by the counts of the latest count call.
  MidiHandle endpoint_at(const std::vector<std::int32_t>& counts, std::int32_t index,
                         MidiHandle (MidiService::*get)(std::int32_t)) {
    if (index < 0) return 0;
    for (std::size_t i = 0; i < services_.size(); ++i) {
      if (index < counts[i]) {
        const MidiHandle local = (*services_[i].*get)(index);
        if (local == 0 || local > kLocalMask) return 0;  // a handle we cannot carry is no endpoint
        return (static_cast<MidiHandle>(i) << kLocalBits) | local;
      }
      index -= counts[i];
    }
    return 0;
  }

  std::pair<std::size_t, MidiHandle> split_index(MidiHandle endpoint) const {
    return {static_cast<std::size_t>(endpoint >> kLocalBits), endpoint & kLocalMask};
  }

  std::pair<MidiService*, MidiHandle> split(MidiHandle endpoint) const {
    const auto [index, local] = split_index(endpoint);
    if (index >= services_.size() || local == 0) return {nullptr, 0};
    return {services_[index].get(), local};
  }

  std::vector<std::unique_ptr<MidiService>> services_;
  std::vector<std::int32_t> destination_counts_;
  std::vector<std::int32_t> source_counts_;
  MidiHandle next_own_ = 1;
  std::map<MidiHandle, Members> clients_;
  std::map<MidiHandle, Port> ports_;

  // The request handed to a service. in_flight_ (the caller's request behind it) and
  // in_flight_service_ are written by the main thread before the service gets inner_, which
  // publishes them to the service's thread.
  MIDISysexSendRequest inner_;
  MIDISysexSendRequest* in_flight_ = nullptr;
  std::size_t in_flight_service_ = 0;
  std::atomic<bool> inner_done_{false};
};

}  // namespace

std::unique_ptr<MidiService> merge_services(std::vector<std::unique_ptr<MidiService>> services) {
  return std::make_unique<MergedService>(std::move(services));
}

}  // namespace host
