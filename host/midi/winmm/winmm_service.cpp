// The MIDI service on WinMM. WinMM has no clients and no ports of its own: the service's client and
// ports are records of ours. Destinations are the MIDI output devices and sources the input
// devices, by device index, named by their capabilities (midiOutGetDevCapsW, midiInGetDevCapsW).
// An output device is opened for each destination an output port sends to, at its first send; an
// input device is opened when a source is connected to an input port, with buffers queued for
// SysEx (midiInAddBuffer) and short messages arriving as MIM_DATA.
//
// Threads. The main thread lists, opens, closes and sends. WinMM calls our procedures (opened with
// CALLBACK_FUNCTION) on a thread of its own: MOM_DONE once a SysEx has gone out, MIM_DATA and
// MIM_LONGDATA as bytes arrive, MIM_CLOSE and MOM_CLOSE as a device closes. They touch only
// atomics, hand bytes to the read procedure and requeue input buffers; nothing else of WinMM is
// called from them. `active_` counts the procedures running now: the main thread withdraws a
// request (stores null) and then waits until `active_` is 0, after which no procedure can still
// be using it. Both sides use sequentially consistent operations for this hand-over.

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/midi/handle_tables.h"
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

enum class Direction { kDestination, kSource };

class WinmmService;

// An output device opened for one output port and one destination, and the SysEx in flight on it.
// `queued` counts the messages handed to WinMM, `done` their MOM_DONEs: a header is reused, and
// the request of the next message published, only once every earlier MOM_DONE has come, so that a
// late one can never complete the wrong request.
struct Output {
  WinmmService* service = nullptr;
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
  HMIDIIN handle = nullptr;
  MIDIReadProc read_proc = nullptr;
  void* ref_con = nullptr;
  std::array<MIDIHDR, kInputBuffers> headers{};
  std::array<std::array<char, kInputBufferBytes>, kInputBuffers> buffers{};
  std::atomic<bool> stopping{false};
  std::atomic<bool> closed{false};  // the device closed without our asking: it went away
};

void CALLBACK output_procedure(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR);
void CALLBACK input_procedure(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR first,
                              DWORD_PTR second);

class WinmmService final : public MidiService {
 public:
  WinmmService() = default;
  ~WinmmService() override {
    std::vector<std::pair<MidiHandle, MidiHandle>> keys;
    for (const auto& [key, input] : inputs_) keys.push_back(key);
    for (const auto& key : keys) close_input(key);
    keys.clear();
    for (const auto& [key, output] : outputs_) keys.push_back(key);
    for (const auto& key : keys) close_output(key);
  }

  WinmmService(const WinmmService&) = delete;
  WinmmService& operator=(const WinmmService&) = delete;

  // One client per service, a record of ours; the name is WinMM's business nowhere.
  MidiHandle create_client(const char*) override {
    if (tables_.has_client()) return 0;
    return tables_.add_client();
  }

  void dispose_client(MidiHandle client) override {
    tables_.end_client(client, [this](MidiHandle port) { dispose_port(port); });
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
    std::vector<std::pair<MidiHandle, MidiHandle>> keys;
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

  std::int32_t number_of_destinations() override {
    refresh(Direction::kDestination);
    return tables_.destinations().size();
  }

  std::int32_t number_of_sources() override {
    refresh(Direction::kSource);
    return tables_.sources().size();
  }

  MidiHandle destination(std::int32_t index) override { return tables_.destinations().at(index); }
  MidiHandle source(std::int32_t index) override { return tables_.sources().at(index); }

  bool endpoint_name(MidiHandle endpoint, std::string& name) override {
    return tables_.endpoint_name(endpoint, name);
  }

  std::vector<std::string> services() override { return {kServiceName}; }

  void connect_source(MidiHandle input_port, MidiHandle source) override {
    const Port* port = tables_.find_port(input_port, true);
    const Endpoint* endpoint = tables_.find_endpoint(source);
    if (port == nullptr || endpoint == nullptr || endpoint->direction != Direction::kSource ||
        inputs_.contains({input_port, source})) {
      return;
    }
    auto input = std::make_unique<Input>();
    input->service = this;
    input->read_proc = port->read_proc;
    input->ref_con = port->ref_con;
    if (midiInOpen(&input->handle, endpoint->index, reinterpret_cast<DWORD_PTR>(&input_procedure),
                   reinterpret_cast<DWORD_PTR>(input.get()),
                   CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
      return;
    }
    for (std::size_t i = 0; i < kInputBuffers; ++i) {
      MIDIHDR& header = input->headers[i];
      header.lpData = input->buffers[i].data();
      header.dwBufferLength = static_cast<DWORD>(kInputBufferBytes);
      if (midiInPrepareHeader(input->handle, &header, sizeof header) == MMSYSERR_NOERROR) {
        midiInAddBuffer(input->handle, &header, sizeof header);
      }
    }
    midiInStart(input->handle);
    inputs_.emplace(std::make_pair(input_port, source), std::move(input));
  }

  void disconnect_source(MidiHandle input_port, MidiHandle source) override {
    close_input({input_port, source});
  }

  // Sends the message as one long message on the destination's output device, opened at the first
  // send. The request is complete on MOM_DONE; when the device has gone (or refuses the message),
  // at once, with nothing sent.
  bool send_sysex(MidiHandle output_port, MIDISysexSendRequest* request) override {
    const Port* port = tables_.find_port(output_port, false);
    const Endpoint* endpoint = tables_.find_endpoint(request->destination);
    if (port == nullptr || endpoint == nullptr || endpoint->direction != Direction::kDestination) {
      return false;
    }
    Output* output = output_for(output_port, request->destination, *endpoint);
    if (output == nullptr) return false;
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
    if (midiOutPrepareHeader(output->handle, &output->header, sizeof output->header) !=
        MMSYSERR_NOERROR) {
      complete_request(request);
      return true;
    }
    output->prepared = true;
    output->request.store(request);
    output->queued.fetch_add(1);
    if (midiOutLongMsg(output->handle, &output->header, sizeof output->header) !=
        MMSYSERR_NOERROR) {
      // Not queued: no MOM_DONE will come for it.
      output->queued.fetch_sub(1);
      if (MIDISysexSendRequest* taken = output->request.exchange(nullptr)) {
        complete_request(taken);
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

  void on_send_done(Output& output) {
    active_.fetch_add(1);
    output.done.fetch_add(1);
    if (MIDISysexSendRequest* request = output.request.exchange(nullptr)) {
      complete_request(request);
    }
    active_.fetch_sub(1);
  }

  void on_input(Input& input, UINT message, DWORD_PTR first) {
    active_.fetch_add(1);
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
        if (!input.stopping.load()) input.closed.store(true);
        break;
      default:
        break;
    }
    active_.fetch_sub(1);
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
  };
  using EndpointKey = std::tuple<Direction, UINT, std::string>;
  using Connection = std::pair<MidiHandle, MidiHandle>;  // our port, the endpoint

  static void deliver(const Input& input, const std::uint8_t* bytes, std::size_t length) {
    if (input.read_proc == nullptr || length == 0 || input.stopping.load()) return;
    const MIDIPacket packet{0, static_cast<std::uint16_t>(length), bytes};
    const MIDIPacketList list{1, &packet};
    input.read_proc(&list, input.ref_con, nullptr);
  }

  void wait_for_procedures() {
    while (active_.load() != 0) std::this_thread::yield();
  }

  // Lists the devices of one direction by index. A device keeps its handle while the same name
  // stays at its index.
  void refresh(Direction direction) {
    const bool destinations = direction == Direction::kDestination;
    EndpointList& list = destinations ? tables_.destinations() : tables_.sources();
    tables_.start_listing(list);
    const UINT count = destinations ? midiOutGetNumDevs() : midiInGetNumDevs();
    for (UINT index = 0; index < count; ++index) {
      std::string name;
      if (destinations) {
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(index, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        name = narrow(std::wstring_view(caps.szPname, std::size(caps.szPname)));
      } else {
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(index, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        name = narrow(std::wstring_view(caps.szPname, std::size(caps.szPname)));
      }
      tables_.list_endpoint(list, EndpointKey{direction, index, name},
                            Endpoint{direction, index, name});
    }
  }

  Output* output_for(MidiHandle port, MidiHandle destination, const Endpoint& endpoint) {
    const auto found = outputs_.find({port, destination});
    if (found != outputs_.end()) return found->second.get();
    auto output = std::make_unique<Output>();
    output->service = this;
    if (midiOutOpen(&output->handle, endpoint.index, reinterpret_cast<DWORD_PTR>(&output_procedure),
                    reinterpret_cast<DWORD_PTR>(output.get()),
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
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
    midiInClose(input.handle);
    wait_for_procedures();
    inputs_.erase(found);
  }

  std::atomic<int> active_{0};
  std::map<Connection, std::unique_ptr<Output>> outputs_;
  std::map<Connection, std::unique_ptr<Input>> inputs_;
  // Main thread only.
  HandleTables<Port, EndpointKey, Endpoint> tables_;
};

void CALLBACK output_procedure(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (message != MOM_DONE || instance == 0) return;
  auto* output = reinterpret_cast<Output*>(instance);
  output->service->on_send_done(*output);
}

void CALLBACK input_procedure(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR first,
                              DWORD_PTR) {
  if (instance == 0) return;
  auto* input = reinterpret_cast<Input*>(instance);
  input->service->on_input(*input, message, first);
}

}  // namespace

std::unique_ptr<MidiService> open_winmm_service() {
  return std::make_unique<WinmmService>();
}

}  // namespace host
