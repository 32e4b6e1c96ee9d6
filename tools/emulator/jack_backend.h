// The emulator on a JACK server: client "KLT50" with MIDI ports "in" and "out".
//
// The process callback collects SysEx from "in" (split events and real-time bytes included) and
// hands complete messages to a worker thread through a preallocated ring; the worker asks the
// device and hands the replies back, each with its due time; the process callback writes them
// into "out" when they are due, split into several events (over several cycles if need be) when
// a reply is larger than the packet size or than what the port buffer can take.
//
// Two ways to time a reply, each the same from one exchange to the next:
// - by default a reply goes out in the cycle after its message's at the earliest, never in the
//   same one: whether the worker answers before the process callback of that cycle writes is a
//   race between two threads, which it wins or loses from one reply to the next, and the time an
//   update takes would jump with it;
// - prompt (--prompt): the process callback asks the device itself, and a reply without a delay
//   goes out in the very cycle that handed over its message, as from a device whose answer is back
//   before the next cycle. The device then runs on the process thread, which allocates and takes
//   the device's lock there: a yardstick for benchmarks, not how a real-time client behaves.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "host/spsc_ring.h"
#include "tools/emulator/device_host.h"
#include "tools/emulator/sysex_assembler.h"

namespace klt50 {

class JackBackend {
 public:
  // Connects without starting a server: to `server`, or (null) to the one libjack chooses, which
  // honours JACK_DEFAULT_SERVER. Null with `error` set when that fails.
  // `prompt`: replies in the cycle of their message (see above).
  static std::unique_ptr<JackBackend> open(const char* server, const std::string& name,
                                           DeviceHost& host, bool prompt, std::string& error);
  ~JackBackend();
  JackBackend(const JackBackend&) = delete;
  JackBackend& operator=(const JackBackend&) = delete;

  bool start(std::string& error);  // starts the worker and activates the client
  void close();                    // the client leaves the server; idempotent
  bool server_gone() const { return server_gone_.load(std::memory_order_acquire); }
  // True when closing the client did not end once the server had gone (see close()): libjack's
  // threads may still hold this object, so it must outlive the program.
  bool abandoned() const { return abandoned_; }

 private:
  static constexpr std::size_t kQueueSlots = 64;
  // How long the worker waits for room in a full reply queue: 2 s in 1 ms polls.
  static constexpr int kQueueFullWaitPolls = 2000;
  static constexpr long kQueueFullPollNs = 1'000'000;
  struct Incoming {
    jack_nframes_t arrival_cycle;  // the frame at which the cycle it arrived in started
    jack_time_t arrival_us;
    std::size_t length;
    std::array<std::uint8_t, kMaxMessage> bytes;
  };
  struct Outgoing {
    jack_nframes_t arrival_cycle;  // of the message it answers
    jack_time_t due_us;
    std::size_t length;
    std::array<std::uint8_t, kMaxReply> bytes;
  };

  JackBackend(DeviceHost& host, bool prompt) : host_(host), prompt_(prompt) {
    sem_init(&wake_, 0, 0);
  }
  static int process_callback(jack_nframes_t nframes, void* arg);
  static void shutdown_callback(jack_status_t code, const char* reason, void* arg);
  void receive(jack_nframes_t nframes, jack_nframes_t cycle_start, jack_time_t now);
  void transmit(jack_nframes_t nframes, jack_nframes_t cycle_start, jack_time_t now,
                jack_time_t period_us);
  void work();
  // Queues the device's replies to a message that arrived at `arrival_us` in the cycle starting at
  // `arrival_cycle`. A reply that finds the queue full is dropped and counted; the worker first
  // waits for room (bounded), the process thread never does.
  void queue_replies(const std::vector<Reply>& replies, jack_nframes_t arrival_cycle,
                     jack_time_t arrival_us, bool may_wait);

  DeviceHost& host_;
  const bool prompt_;
  jack_client_t* client_ = nullptr;
  jack_port_t* in_port_ = nullptr;
  jack_port_t* out_port_ = nullptr;
  std::atomic<bool> server_gone_{false};
  std::atomic<bool> stop_{false};
  bool active_ = false;
  bool abandoned_ = false;
  std::thread worker_;
  sem_t wake_{};

  // The process thread's own state.
  SysexAssembler assembler_;
  std::size_t out_written_ = 0;  // bytes of the oldest reply already written

  Outgoing* claim_outgoing();

  host::SpscRing<Incoming, kQueueSlots> incoming_;  // process thread -> worker
  // Worker -> process thread; prompt, the process thread alone fills and empties it.
  host::SpscRing<Outgoing, kQueueSlots> outgoing_;
};

}  // namespace klt50
