// The MIDI service on WinMM. WinMM has no clients and no ports of its own: the service's client and
// ports are records of ours. Destinations are the MIDI output devices and sources the input
// devices, by device index, named by their capabilities (midiOutGetDevCapsW, midiInGetDevCapsW);
// an endpoint's address (winmm_mapping.h) pairs the k-th output of a name with the k-th input of
// that name. An output device is opened for each destination an output port is connected to (or
// sends to); an input device when a source is connected to an input port, with buffers queued for
// SysEx (midiInAddBuffer) and short messages arriving as MIM_DATA.
//
// Threads. The main thread lists, opens, closes and sends. WinMM calls our procedures (opened with
// CALLBACK_FUNCTION) on a thread of its own: MOM_DONE once a SysEx has gone out, MIM_DATA and
// MIM_LONGDATA as bytes arrive, MIM_CLOSE as a device closes. They touch only atomics, hand bytes
// to the read procedure, requeue input buffers and pass a device that closed on to the notices;
// nothing else of WinMM is called from them. Wine queues its notifications and delivers them on a
// thread of its own, so a procedure may run after the device's close has returned: the procedures
// reach an open device only through a callback slot (callback_slots.h: static, outliving every
// service), named by slot and generation in the instance WinMM hands back. The main thread
// withdraws something (a request, or a whole slot by a new generation) and then waits until no
// procedure runs (the slots' gate, host/midi/callback_gate.h), after which none can still be using
// what it withdrew; a later call finds the slot's generation changed and returns. A procedure
// that does not return within the gate's bound keeps its device's record: it is never freed.
//
// Devices coming and going. WinMM tells nothing, so while a notification procedure is set a
// watcher thread lists the devices every kWatchInterval and passes changes on (EndpointNotices).
// WinMM's functions are not safe to call from two threads at once under wine (a listing beside an
// open made discovery miss the device, or wine crash), so the main thread's calls and the
// watcher's listing take `winmm_` in turn; the procedures' midiInAddBuffer does not (the main
// thread may hold the lock while it waits for a procedure).
// A device is gone when its index no longer holds a device of its name, when an open input closes
// without our asking (MIM_CLOSE), or when a send finds no driver (MMSYSERR_NODRIVER,
// MMSYSERR_INVALHANDLE, MMSYSERR_BADDEVICEID).

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/midi/callback_gate.h"
#include "host/midi/handle_tables.h"
#include "host/midi/winmm/callback_slots.h"
#include "host/midi/winmm/winmm_mapping.h"
#include "host/midi/winmm/winmm_service.h"
#include "host/wide_text.h"

namespace host {
namespace {

constexpr const char* kServiceName = "Windows MIDI (WinMM)";
constexpr std::size_t kMaxInputPorts = 16;
// Buffers queued on each open input device, and their size: a reply is at most 528 bytes, and a
// longer message simply continues in the next buffer.
constexpr std::size_t kInputBuffers = 8;
constexpr std::size_t kInputBufferBytes = 1024;
// Bound on the wait for the MOM_DONE of a message that was reset, and the pause between looks.
constexpr auto kSendDoneTimeout = std::chrono::milliseconds(1000);
constexpr auto kSendDonePoll = std::chrono::milliseconds(1);
// Bound on the wait for the MIM_CLOSE of an input we closed.
constexpr auto kCloseToldTimeout = std::chrono::milliseconds(1000);
// How often the watcher lists the devices while a notification procedure is set.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);
constexpr std::size_t kErrorTextChars = MAXERRORLENGTH;

enum class Direction { kDestination, kSource };

// What tells one device from another across listings.
using EndpointKey = std::tuple<Direction, UINT, std::string>;

class WinmmService;

// An output device opened for one output port and one destination, and the SysEx in flight on it.
// `queued` counts the messages handed to WinMM, `done` their MOM_DONEs: a header is reused, and
// the request of the next message published, only once every earlier MOM_DONE has come, so that a
// late one can never complete the wrong request.
struct Output {
  DWORD_PTR slot = 0;
  HMIDIOUT handle = nullptr;
  MIDIHDR header{};
  bool prepared = false;
  std::vector<char> data;
  std::atomic<MIDISysexSendRequest*> request{nullptr};
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> done{0};
};

// An input device opened for one input port and one source, with its buffers.
struct Input {
  WinmmService* service = nullptr;
  DWORD_PTR slot = 0;
  EndpointKey key;
  HMIDIIN handle = nullptr;
  MIDIReadProc read_proc = nullptr;
  void* ref_con = nullptr;
  std::array<MIDIHDR, kInputBuffers> headers{};
  std::array<std::array<char, kInputBufferBytes>, kInputBuffers> buffers{};
  std::atomic<bool> stopping{false};
  std::atomic<bool> close_told{false};  // MIM_CLOSE of our own close has come
};

void CALLBACK output_procedure(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR);
void CALLBACK input_procedure(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR first,
                              DWORD_PTR second);

static_assert(sizeof(DWORD_PTR) == sizeof(winmm::CallbackInstance));
// Every open device's slot, for every service; the procedures run within its gate.
winmm::CallbackSlots callback_slots;

// The names of the devices of one direction, by index; "" for one whose capabilities cannot be
// read.
std::vector<std::string> device_names(Direction direction) {
  std::vector<std::string> names;
  if (direction == Direction::kDestination) {
    const UINT count = midiOutGetNumDevs();
    for (UINT index = 0; index < count; ++index) {
      MIDIOUTCAPSW caps{};
      const bool read = midiOutGetDevCapsW(index, &caps, sizeof caps) == MMSYSERR_NOERROR;
      names.push_back(read ? narrow(std::wstring_view(caps.szPname, std::size(caps.szPname))) : "");
    }
  } else {
    const UINT count = midiInGetNumDevs();
    for (UINT index = 0; index < count; ++index) {
      MIDIINCAPSW caps{};
      const bool read = midiInGetDevCapsW(index, &caps, sizeof caps) == MMSYSERR_NOERROR;
      names.push_back(read ? narrow(std::wstring_view(caps.szPname, std::size(caps.szPname))) : "");
    }
  }
  return names;
}

std::string error_text(MMRESULT error, bool output) {
  wchar_t text[kErrorTextChars] = {};
  const MMRESULT got = output ? midiOutGetErrorTextW(error, text, kErrorTextChars)
                              : midiInGetErrorTextW(error, text, kErrorTextChars);
  if (got != MMSYSERR_NOERROR || text[0] == L'\0') return "WinMM error " + std::to_string(error);
  return narrow(text);
}

// Whether an error says the device is no more.
bool device_gone(MMRESULT error) {
  return error == MMSYSERR_NODRIVER || error == MMSYSERR_INVALHANDLE ||
         error == MMSYSERR_BADDEVICEID;
}

class WinmmService final : public TableListing<WinmmService> {
 public:
  WinmmService() = default;
  ~WinmmService() override {
    stop_watcher();
    const std::lock_guard lock(winmm_);
    std::vector<Connection> keys;
    for (const auto& [key, input] : inputs_) keys.push_back(key);
    for (const auto& key : keys) close_input(key);
    keys.clear();
    for (const auto& [key, output] : outputs_) keys.push_back(key);
    for (const auto& key : keys) close_output(key);
  }

  WinmmService(const WinmmService&) = delete;
  WinmmService& operator=(const WinmmService&) = delete;

  // One client per service, a record of ours: WinMM has no clients, and the name goes nowhere.
  MidiHandle create_client(const char*) override {
    if (tables_.has_client()) return 0;
    return tables_.add_client();
  }

  void dispose_client(MidiHandle client) override {
    if (!tables_.end_client(client, [this](MidiHandle port) { dispose_port(port); })) return;
    set_notification_proc(nullptr, nullptr);
  }

  MidiHandle create_output_port(MidiHandle client, const char*) override {
    if (!tables_.is_client(client)) return 0;
    return tables_.add_port(Port{false, 0, nullptr, nullptr});
  }

  MidiHandle create_input_port(MidiHandle client, const char*, MIDIReadProc read_proc,
                               void* ref_con) override {
    if (!tables_.is_client(client)) return 0;
    const std::size_t slot = tables_.free_slot<kMaxInputPorts>(true);
    if (slot == kMaxInputPorts) return 0;
    return tables_.add_port(Port{true, slot, read_proc, ref_con});
  }

  void dispose_port(MidiHandle handle) override {
    const std::optional<Port> port = tables_.take_port(handle);
    if (!port) return;
    const std::lock_guard lock(winmm_);
    std::vector<Connection> keys;
    if (port->input) {
      for (const auto& [key, input] : inputs_) {
        if (key.first == handle) keys.push_back(key);
      }
      for (const auto& key : keys) close_input(key);
    } else {
      for (const auto& [key, output] : outputs_) {
        if (key.first == handle) keys.push_back(key);
      }
      for (const auto& key : keys) close_output(key);
    }
  }

  // Gone when the service was told so, or when the device's index no longer holds its name.
  bool endpoint_gone(MidiHandle endpoint) override {
    take_notices();
    if (tables_.is_gone(endpoint)) return true;
    const Endpoint* found = tables_.find_endpoint(endpoint);
    if (found == nullptr) return false;
    if (!winmm::still_listed(listed_names(found->direction), found->index, found->name)) {
      tables_.mark_gone(key_of(*found));
    }
    return tables_.is_gone(endpoint);
  }

  void set_notification_proc(MIDINotifyProc proc, void* ref_con) override {
    notices_.set_proc(proc, ref_con);
    if (proc != nullptr) {
      start_watcher();
    } else {
      stop_watcher();
    }
  }

  std::vector<std::string> services() override { return {kServiceName}; }

  bool connect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr || endpoint->direction != Direction::kSource ||
        tables_.is_gone(source)) {
      return false;
    }
    if (inputs_.contains({input_port, source})) return true;
    const std::lock_guard lock(winmm_);
    auto input = std::make_unique<Input>();
    input->service = this;
    input->key = key_of(*endpoint);
    input->read_proc = port->read_proc;
    input->ref_con = port->ref_con;
    input->slot = callback_slots.claim(input.get());
    if (input->slot == 0) return false;
    const MMRESULT opened =
        midiInOpen(&input->handle, endpoint->index, reinterpret_cast<DWORD_PTR>(&input_procedure),
                   input->slot, CALLBACK_FUNCTION);
    if (opened != MMSYSERR_NOERROR) {
      const DWORD_PTR slot = input->slot;
      release(slot, std::move(input));
      if (device_gone(opened)) tables_.mark_gone(key_of(*endpoint));
      return false;
    }
    std::size_t queued = 0;
    for (std::size_t i = 0; i < kInputBuffers; ++i) {
      MIDIHDR& header = input->headers[i];
      header.lpData = input->buffers[i].data();
      header.dwBufferLength = static_cast<DWORD>(kInputBufferBytes);
      if (midiInPrepareHeader(input->handle, &header, sizeof header) == MMSYSERR_NOERROR &&
          midiInAddBuffer(input->handle, &header, sizeof header) == MMSYSERR_NOERROR) {
        ++queued;
      }
    }
    const bool started = queued > 0 && midiInStart(input->handle) == MMSYSERR_NOERROR;
    const Connection key{input_port, source};
    inputs_.emplace(key, std::move(input));
    if (!started) {  // no reply could come in: the source is not connected
      close_input(key);
      return false;
    }
    return true;
  }

  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    const std::lock_guard lock(winmm_);
    close_input({input_port, source});
  }

  // Opens the destination's output device for the port: a device another program holds, or one
  // that has gone, refuses here.
  bool connect_destination(MidiHandle output_port, MidiHandle destination) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(destination);
    if (port == nullptr || endpoint == nullptr || endpoint->direction != Direction::kDestination ||
        tables_.is_gone(destination)) {
      return false;
    }
    const std::lock_guard lock(winmm_);
    MMRESULT error = MMSYSERR_NOERROR;
    return output_for(output_port, destination, *endpoint, error) != nullptr;
  }

  void disconnect_destination(MidiHandle output_port, MidiHandle destination) override {
    const std::lock_guard lock(winmm_);
    close_output({output_port, destination});
  }

  // Sends the message as one long message on the destination's output device (opened here when no
  // connection opened it). The request is complete on MOM_DONE; when the device has gone or
  // refuses the message, at once, with the result saying so.
  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(request->destination);
    if (port == nullptr || endpoint == nullptr || endpoint->direction != Direction::kDestination) {
      return false;
    }
    request->result = SendResult::kSent;
    if (tables_.is_gone(request->destination)) {
      complete_failed(request, SendResult::kDisconnected, "the MIDI output device has gone");
      return true;
    }
    const std::lock_guard lock(winmm_);
    MMRESULT error = MMSYSERR_NOERROR;
    Output* output = output_for(output_port, request->destination, *endpoint, error);
    if (output == nullptr) {
      fail(request, *endpoint, error, "the MIDI output device cannot be opened: ");
      return true;
    }
    finish_send(*output);
    if (request->bytesToSend == 0) {
      complete_request(request);
      return true;
    }
    output->data.assign(request->data, request->data + request->bytesToSend);
    output->header = MIDIHDR{};
    output->header.lpData = output->data.data();
    output->header.dwBufferLength = request->bytesToSend;
    output->header.dwBytesRecorded = request->bytesToSend;
    error = midiOutPrepareHeader(output->handle, &output->header, sizeof output->header);
    if (error != MMSYSERR_NOERROR) {
      fail(request, *endpoint, error, "");
      return true;
    }
    output->prepared = true;
    output->request.store(request);
    output->queued.fetch_add(1);
    error = midiOutLongMsg(output->handle, &output->header, sizeof output->header);
    if (error != MMSYSERR_NOERROR) {
      // Not queued: no MOM_DONE will come for it.
      output->queued.fetch_sub(1);
      if (MIDISysexSendRequest* taken = output->request.exchange(nullptr)) {
        fail(taken, *endpoint, error, "");
      }
    }
    return true;
  }

  void cancel_send(MIDISysexSendRequest* request) override {
    for (auto& [key, output] : outputs_) {
      MIDISysexSendRequest* expected = request;
      output->request.compare_exchange_strong(expected, nullptr);
    }
    wait_for_procedures();
  }

  // ---- Called by WinMM's procedures ----

  static void on_send_done(Output& output) {
    output.done.fetch_add(1);
    if (MIDISysexSendRequest* request = output.request.exchange(nullptr)) {
      complete_request(request);
    }
  }

  void on_input(Input& input, UINT message, DWORD_PTR first) {
    switch (message) {
      case MIM_DATA: {
        std::uint8_t bytes[3];
        const std::size_t length =
            winmm::short_message_bytes(static_cast<std::uint32_t>(first), bytes);
        deliver(input, bytes, length);
        break;
      }
      case MIM_LONGDATA:
      case MIM_LONGERROR: {
        auto* header = reinterpret_cast<MIDIHDR*>(first);
        if (message == MIM_LONGDATA) {
          deliver(input, reinterpret_cast<const std::uint8_t*>(header->lpData),
                  header->dwBytesRecorded);
        }
        // Back in the queue for the next message, unless the device is being closed.
        if (!input.stopping.load()) {
          header->dwBytesRecorded = 0;
          midiInAddBuffer(input.handle, header, sizeof *header);
        }
        break;
      }
      case MIM_CLOSE:
        // Closed without our asking: the device went away.
        if (input.stopping.load()) {
          input.close_told.store(true);
        } else {
          notices_.removed(input.key);
        }
        break;
      default:
        break;
    }
  }

 private:
  struct Port {
    bool input;
    std::size_t slot;  // input ports only
    MIDIReadProc read_proc;
    void* ref_con;
  };
  struct Endpoint {
    Direction direction;
    UINT index;
    std::string name;
    int ordinal;  // among the devices of its direction and name, from 0
  };
  using Connection = std::pair<MidiHandle, MidiHandle>;  // our port, the endpoint

  static EndpointKey key_of(const Endpoint& endpoint) {
    return EndpointKey{endpoint.direction, endpoint.index, endpoint.name};
  }

  static void deliver(const Input& input, const std::uint8_t* bytes, std::size_t length) {
    if (input.read_proc == nullptr || length == 0 || input.stopping.load()) return;
    const MIDIPacket packet{0, static_cast<std::uint16_t>(length), bytes};
    const MIDIPacketList list{1, &packet};
    input.read_proc(&list, input.ref_con, nullptr);
  }

  void wait_for_procedures() { callback_slots.gate().wait_until_idle(clock_); }

  // Withdraws the device's slot; its record goes with it unless a procedure still runs at the
  // gate's bound and may reach it: then the record is left to that procedure, never freed.
  template <typename Record>
  void release(DWORD_PTR instance, std::unique_ptr<Record> record) {
    if (callback_slots.release(instance, clock_)) return;
    [[maybe_unused]] Record* kept = record.release();
  }

  // Completes a request that did not go out, saying why; a device that has gone is marked so.
  void fail(MIDISysexSendRequest* request, const Endpoint& endpoint, MMRESULT error,
            const std::string& prefix) {
    const bool gone = device_gone(error);
    if (gone) tables_.mark_gone(key_of(endpoint));
    complete_failed(request, gone ? SendResult::kDisconnected : SendResult::kRefused,
                    (prefix + error_text(error, true)).c_str());
  }

  // Lists the devices of one direction by index. A device keeps its handle while its name stays at
  // its index; one listed before that is no longer there has gone.
  void refresh(Direction direction) {
    take_notices();
    const bool destinations = direction == Direction::kDestination;
    EndpointList& list = destinations ? tables_.destinations() : tables_.sources();
    std::vector<MidiHandle> before;
    for (std::int32_t i = 0; i < list.size(); ++i) before.push_back(list.at(i));
    const winmm::Listing names = listed_names(direction);
    const std::vector<int> ordinals = winmm::ordinals_by_name(names);
    for (const MidiHandle handle : before) {
      const Endpoint* endpoint = tables_.find_endpoint(handle);
      if (endpoint != nullptr && !winmm::still_listed(names, endpoint->index, endpoint->name)) {
        tables_.mark_gone(key_of(*endpoint));
      }
    }
    tables_.start_listing(list);
    for (UINT index = 0; index < names.size(); ++index) {
      if (names[index].empty()) continue;
      const Endpoint endpoint{direction, index, names[index], ordinals[index]};
      tables_.list_endpoint(list, key_of(endpoint), endpoint);
    }
  }

  winmm::Listing listed_names(Direction direction) {
    const std::lock_guard lock(winmm_);
    return device_names(direction);
  }

  // What the watcher and the procedures learnt of devices that went.
  void take_notices() {
    for (const EndpointKey& gone : notices_.take_removed()) tables_.mark_gone(gone);
  }

  Output* output_for(MidiHandle port, MidiHandle destination, const Endpoint& endpoint,
                     MMRESULT& error) {
    const auto found = outputs_.find({port, destination});
    if (found != outputs_.end()) return found->second.get();
    auto output = std::make_unique<Output>();
    output->slot = callback_slots.claim(output.get());
    if (output->slot == 0) {
      error = MMSYSERR_NOMEM;
      return nullptr;
    }
    error =
        midiOutOpen(&output->handle, endpoint.index, reinterpret_cast<DWORD_PTR>(&output_procedure),
                    output->slot, CALLBACK_FUNCTION);
    if (error != MMSYSERR_NOERROR) {
      const DWORD_PTR slot = output->slot;
      release(slot, std::move(output));
      if (device_gone(error)) tables_.mark_gone(key_of(endpoint));
      return nullptr;
    }
    return outputs_.emplace(Connection{port, destination}, std::move(output)).first->second.get();
  }

  // Takes the previous message's header back from WinMM (it has gone out, or is given up) once its
  // MOM_DONE has come.
  void finish_send(Output& output) {
    if (!output.prepared) return;
    if ((output.header.dwFlags & MHDR_DONE) == 0) midiOutReset(output.handle);
    const auto deadline = std::chrono::steady_clock::now() + kSendDoneTimeout;
    while (output.done.load() != output.queued.load() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kSendDonePoll);
    }
    // A driver that lost a MOM_DONE is not waited for again.
    output.queued.store(output.done.load());
    midiOutUnprepareHeader(output.handle, &output.header, sizeof output.header);
    output.prepared = false;
  }

  void close_output(const Connection& key) {
    const auto found = outputs_.find(key);
    if (found == outputs_.end()) return;
    Output& output = *found->second;
    output.request.store(nullptr);
    wait_for_procedures();
    finish_send(output);
    midiOutClose(output.handle);
    const DWORD_PTR slot = output.slot;
    release(slot, std::move(found->second));
    outputs_.erase(found);
  }

  void close_input(const Connection& key) {
    const auto found = inputs_.find(key);
    if (found == inputs_.end()) return;
    Input& input = *found->second;
    // A procedure that has not seen `stopping` ends before the buffers are taken back, so that none
    // is queued again behind the reset.
    input.stopping.store(true);
    wait_for_procedures();
    midiInStop(input.handle);
    midiInReset(input.handle);  // hands back every queued buffer
    for (MIDIHDR& header : input.headers) {
      if ((header.dwFlags & MHDR_PREPARED) != 0) {
        midiInUnprepareHeader(input.handle, &header, sizeof header);
      }
    }
    // Wine delivers MIM_CLOSE from its notification thread after midiInClose has returned (Windows
    // before): once it has come, that thread has delivered everything of the device and waits
    // again. A process that ended while the thread was still delivering crashed in wine's
    // termination of it (SIGSEGV in the thread, status 139), after the program had done.
    if (midiInClose(input.handle) == MMSYSERR_NOERROR) {
      const auto deadline = std::chrono::steady_clock::now() + kCloseToldTimeout;
      while (!input.close_told.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kSendDonePoll);
      }
    }
    const DWORD_PTR slot = input.slot;
    release(slot, std::move(found->second));
    inputs_.erase(found);
  }

  // ---- The watcher ----

  void start_watcher() {
    if (watcher_.joinable()) return;
    {
      std::lock_guard lock(watch_mutex_);
      watching_ = true;
    }
    watcher_ = std::thread([this] { watch(); });
  }

  void stop_watcher() {
    if (!watcher_.joinable()) return;
    {
      std::lock_guard lock(watch_mutex_);
      watching_ = false;
    }
    watch_wake_.notify_all();
    watcher_.join();
  }

  // Lists the devices at every interval and tells what changed (winmm::compare_listings).
  void watch() {
    std::array<winmm::Listing, 2> last = {listed_names(Direction::kDestination),
                                          listed_names(Direction::kSource)};
    std::unique_lock lock(watch_mutex_);
    while (!watch_wake_.wait_for(lock, kWatchInterval, [this] { return !watching_; })) {
      lock.unlock();
      for (const Direction direction : {Direction::kDestination, Direction::kSource}) {
        winmm::Listing& before = last[direction == Direction::kSource ? 1 : 0];
        winmm::Listing now = listed_names(direction);
        const winmm::ListingChanges changes = winmm::compare_listings(before, now);
        for (const std::size_t index : changes.gone) {
          notices_.removed(EndpointKey{direction, static_cast<UINT>(index), before[index]});
        }
        if (changes.added) notices_.added();
        before = std::move(now);
      }
      lock.lock();
    }
  }

  std::mutex winmm_;  // WinMM's calls, one thread at a time
  EndpointNotices<EndpointKey> notices_;
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watching_ = false;  // under watch_mutex_
  std::thread watcher_;
  // Main thread only.
  std::map<Connection, std::unique_ptr<Output>> outputs_;
  std::map<Connection, std::unique_ptr<Input>> inputs_;
  // The listing calls (TableListing).
  friend TableListing<WinmmService>;
  void list_destinations() { refresh(Direction::kDestination); }
  void list_sources() { refresh(Direction::kSource); }
  static std::string address_of(const Endpoint& e) {
    return winmm::endpoint_address(e.name, e.ordinal, e.direction == Direction::kDestination,
                                   e.index);
  }

  HandleTables<Port, EndpointKey, Endpoint> tables_;
  SteadyClock clock_;  // the time the gate's waits are bounded on
};

void CALLBACK output_procedure(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (message != MOM_DONE) return;
  const CallbackGate::Pass pass(callback_slots.gate());
  if (auto* output = static_cast<Output*>(callback_slots.target(instance))) {
    WinmmService::on_send_done(*output);
  }
}

void CALLBACK input_procedure(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR first,
                              DWORD_PTR) {
  const CallbackGate::Pass pass(callback_slots.gate());
  if (auto* input = static_cast<Input*>(callback_slots.target(instance))) {
    input->service->on_input(*input, message, first);
  }
}

}  // namespace

std::unique_ptr<MidiService> open_winmm_service() {
  return std::make_unique<WinmmService>();
}

}  // namespace host
