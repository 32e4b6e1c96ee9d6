#include "tools/emulator/jack_backend.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>

namespace klt50 {

namespace {

constexpr const char* kInPortName = "in";
constexpr const char* kOutPortName = "out";
// How often the worker looks at its stop flag when no message comes.
constexpr long kWorkerIdleNs = 50'000'000;
constexpr long kNanosecondsPerSecond = 1'000'000'000;
// How long closing the client may take once the server has gone; it takes milliseconds when it
// does not hang (see close()).
constexpr auto kDeadServerCloseLimit = std::chrono::seconds(2);

void quiet(const char*) {}

std::string status_text(jack_status_t status) {
  std::string text;
  const auto add = [&](jack_status_t bit, const char* what) {
    if ((status & bit) == 0) return;
    if (!text.empty()) text += ", ";
    text += what;
  };
  add(JackServerFailed, "no server answers");
  add(JackServerError, "server error");
  add(JackNameNotUnique, "a client named KLT50 is already there");
  add(JackVersionError, "protocol version mismatch");
  add(JackInitFailure, "client initialisation failed");
  add(JackShmFailure, "shared memory failed");
  if (text.empty()) text = "status " + std::to_string(static_cast<int>(status));
  return text;
}

// Closes `client` on a thread of its own and waits at most `limit` for it; beyond that the thread
// is left to it, and the result is false.
bool close_within(jack_client_t* client, std::chrono::milliseconds limit) {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([client, closed] {
    jack_client_close(client);
    closed->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace

std::unique_ptr<JackBackend> JackBackend::open(const char* server, const std::string& name,
                                               DeviceHost& host, bool prompt, std::string& error) {
  // libjack's own complaints (no server socket, ...) would only repeat ours.
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);

  std::unique_ptr<JackBackend> backend(new JackBackend(host, prompt));
  int options = JackNoStartServer | JackUseExactName;
  if (server != nullptr) options |= JackServerName;
  jack_status_t status{};
  backend->client_ =
      jack_client_open(name.c_str(), static_cast<jack_options_t>(options), &status, server);
  if (backend->client_ == nullptr) {
    const char* named = server != nullptr ? server : std::getenv("JACK_DEFAULT_SERVER");
    error = "JACK: cannot register client \"" + name + "\" on server \"" +
            std::string(named != nullptr ? named : "default") + "\": " + status_text(status);
    return nullptr;
  }
  backend->in_port_ =
      jack_port_register(backend->client_, kInPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  backend->out_port_ = jack_port_register(backend->client_, kOutPortName, JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsOutput, 0);
  if (backend->in_port_ == nullptr || backend->out_port_ == nullptr) {
    error = "JACK: cannot register the MIDI ports";
    return nullptr;  // the destructor closes the client
  }
  jack_set_process_callback(backend->client_, process_callback, backend.get());
  jack_on_info_shutdown(backend->client_, shutdown_callback, backend.get());
  return backend;
}

JackBackend::~JackBackend() {
  close();
  sem_destroy(&wake_);
}

bool JackBackend::start(std::string& error) {
  if (!prompt_) worker_ = std::thread([this] { work(); });
  if (jack_activate(client_) != 0) {
    error = "JACK: cannot activate the client";
    return false;
  }
  active_ = true;
  return true;
}

void JackBackend::close() {
  if (worker_.joinable()) {
    stop_.store(true, std::memory_order_release);
    sem_post(&wake_);
    worker_.join();
  }
  if (client_ == nullptr || abandoned_) return;
  if (server_gone()) {
    // Nothing to deactivate. Closing frees the client's memory, but libjack can block in it for
    // good: it cancels its notification thread, which may just then hold a lock of libjack's
    // (another client leaving as the server shuts down), and then waits for that lock. So the
    // close gets a bounded time; beyond it, nothing here is touched again.
    if (!close_within(client_, kDeadServerCloseLimit)) {
      abandoned_ = true;
      return;
    }
  } else {
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
  }
  client_ = nullptr;
  active_ = false;
}

// Delays are kept on the system's clock (jack_get_time), not on JACK's estimate of when a cycle's
// frames play: an overloaded server without real-time scheduling runs its cycles late and then in
// a burst, and its frame time then runs ahead of the clock, so a reply due 2100 ms after its
// message went out after a few hundred milliseconds.
int JackBackend::process_callback(jack_nframes_t nframes, void* arg) {
  auto* self = static_cast<JackBackend*>(arg);
  const jack_nframes_t cycle_start = jack_last_frame_time(self->client_);
  const jack_time_t now = jack_get_time();
  const jack_nframes_t rate = jack_get_sample_rate(self->client_);
  const jack_time_t period_us =
      rate == 0 ? 1 : std::max<jack_time_t>(1, jack_time_t{nframes} * 1000000 / rate);
  self->receive(nframes, cycle_start, now);
  self->transmit(nframes, cycle_start, now, period_us);
  return 0;
}

void JackBackend::shutdown_callback(jack_status_t, const char*, void* arg) {
  static_cast<JackBackend*>(arg)->server_gone_.store(true, std::memory_order_release);
}

// Process thread: no allocation, no lock, no wait (prompt: the device's own, see the header).
// A message counts as arrived when the cycle that hands it over runs.
void JackBackend::receive(jack_nframes_t nframes, jack_nframes_t cycle_start, jack_time_t now) {
  void* buffer = jack_port_get_buffer(in_port_, nframes);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    const jack_time_t arrival = now;
    assembler_.feed(event.buffer, event.size, [&](const std::uint8_t* data, std::size_t length) {
      if (prompt_) {
        queue_replies(host_.handle(data, length), cycle_start, arrival, false);
        return;
      }
      Incoming* slot = incoming_.claim();
      if (slot == nullptr) {
        host_.note_dropped();
        return;
      }
      slot->arrival_cycle = cycle_start;
      slot->arrival_us = arrival;
      slot->length = length;
      std::memcpy(slot->bytes.data(), data, length);
      incoming_.publish();
      sem_post(&wake_);
    });
  }
}

// Process thread: writes every reply that is due by the end of this cycle (one period from now),
// at the frame where it falls due, or at once when it is already late; never in the cycle that
// handed over its message, unless prompt (see the header).
void JackBackend::transmit(jack_nframes_t nframes, jack_nframes_t cycle_start, jack_time_t now,
                           jack_time_t period_us) {
  void* buffer = jack_port_get_buffer(out_port_, nframes);
  jack_midi_clear_buffer(buffer);
  const std::size_t packet = host_.packet_size();
  jack_nframes_t earliest = 0;  // events in one buffer must not go back in time
  while (Outgoing* reply = outgoing_.front()) {
    if (!prompt_ && reply->arrival_cycle == cycle_start) return;
    if (reply->due_us >= now + period_us) return;
    const jack_time_t ahead = reply->due_us > now ? reply->due_us - now : 0;
    const auto due = static_cast<jack_nframes_t>(ahead * nframes / period_us);
    const jack_nframes_t offset = std::max(earliest, std::min(due, nframes - 1));
    while (out_written_ < reply->length) {
      std::size_t chunk = reply->length - out_written_;
      if (packet > 0) chunk = std::min(chunk, packet);
      chunk = std::min(chunk, jack_midi_max_event_size(buffer));
      if (chunk == 0) return;  // the buffer is full: the rest goes in the next cycle
      if (jack_midi_event_write(buffer, offset, reply->bytes.data() + out_written_, chunk) != 0) {
        return;
      }
      out_written_ += chunk;
    }
    earliest = offset;
    out_written_ = 0;
    outgoing_.release();
  }
}

// Worker: a reply in many pieces (real-time bytes inside it) may fill the queue; the process
// thread empties it every cycle, so the worker waits for room, for a bounded time.
JackBackend::Outgoing* JackBackend::claim_outgoing() {
  for (int waited = 0; waited < kQueueFullWaitPolls; ++waited) {
    if (Outgoing* slot = outgoing_.claim()) return slot;
    if (stop_.load(std::memory_order_acquire) || server_gone_.load(std::memory_order_acquire)) {
      break;
    }
    const timespec poll{0, kQueueFullPollNs};
    nanosleep(&poll, nullptr);
  }
  return outgoing_.claim();
}

void JackBackend::work() {
  while (!stop_.load(std::memory_order_acquire)) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += kWorkerIdleNs;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
      deadline.tv_nsec -= kNanosecondsPerSecond;
      ++deadline.tv_sec;
    }
    sem_timedwait(&wake_, &deadline);

    while (Incoming* message = incoming_.front()) {
      const std::vector<Reply> replies = host_.handle(message->bytes.data(), message->length);
      const jack_time_t arrival = message->arrival_us;
      const jack_nframes_t arrival_cycle = message->arrival_cycle;
      incoming_.release();
      queue_replies(replies, arrival_cycle, arrival, true);
    }
  }
}

void JackBackend::queue_replies(const std::vector<Reply>& replies, jack_nframes_t arrival_cycle,
                                jack_time_t arrival_us, bool may_wait) {
  for (const Reply& reply : replies) {
    Outgoing* slot = may_wait ? claim_outgoing() : outgoing_.claim();
    if (slot == nullptr || reply.bytes.size() > slot->bytes.size()) {
      host_.note_dropped();
      continue;
    }
    slot->arrival_cycle = arrival_cycle;
    slot->due_us = arrival_us + jack_time_t{reply.delay_ms} * kMicrosecondsPerMillisecond;
    slot->length = reply.bytes.size();
    std::copy(reply.bytes.begin(), reply.bytes.end(), slot->bytes.begin());
    outgoing_.publish();
  }
}

}  // namespace klt50
