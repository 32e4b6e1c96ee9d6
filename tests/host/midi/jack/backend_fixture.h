// What the JACK backend tests share: a private server with our JACK service on it, a read
// procedure that collects what arrives, and endpoint look-ups by name.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/midi/jack/jack_service.h"
#include "tests/support/private_jack_server.h"
#include "tests/support/test_jack_client.h"

namespace backends {

// Bound on every wait for something the server does in a few cycles.
constexpr auto kServerWait = std::chrono::seconds(5);
// The server logs an XRun at the end of the cycle that a client spoiled: its log is read this much
// later.
constexpr auto kXrunLogDelay = std::chrono::milliseconds(200);
// A period (43 ms at 48 kHz) long enough that what a test does between a message going out and
// taking its way away (a few calls to the server) fits well inside one cycle: a destination that
// reads the message only in the next cycle misses it unless the service waits for that.
constexpr int kLongPeriodFrames = 2048;

// Waits (bounded) until `done` holds; returns its last value.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = kServerWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Collects the bytes handed to a read procedure, on the service's thread, without allocating.
struct Collector {
  static constexpr std::size_t kCapacity = 1 << 18;
  std::array<std::uint8_t, kCapacity> bytes{};
  std::atomic<std::size_t> length{0};
  std::atomic<int> packets{0};
  std::atomic<int> calls{0};

  static void read_proc(const host::MIDIPacketList* list, void* ref_con, void*) {
    auto* self = static_cast<Collector*>(ref_con);
    std::size_t length = self->length.load(std::memory_order_relaxed);
    for (std::uint32_t p = 0; p < list->numPackets; ++p) {
      const host::MIDIPacket& packet = list->packet[p];
      for (std::uint16_t i = 0; i < packet.length && length < kCapacity; ++i) {
        self->bytes[length++] = packet.data[i];
      }
      self->packets.fetch_add(1, std::memory_order_relaxed);
    }
    self->calls.fetch_add(1, std::memory_order_relaxed);
    self->length.store(length, std::memory_order_release);
  }

  std::vector<std::uint8_t> received() const {
    const std::size_t n = length.load(std::memory_order_acquire);
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
  }
};

// JACK guarantees nothing about data handed over while a client misses its deadline: a buffer can
// be read twice, or read while its writer already fills it for the next cycle. That happens on a
// loaded machine (and under ThreadSanitizer); an exchange that went wrong while the server logged
// XRuns (counted from `xruns_before`) says nothing about our code, so the test is skipped then.
#define SKIP_IF_XRUNS_SPOILED(ok, xruns_before)                                    \
  do {                                                                             \
    if (!(ok) && xrun_count() > (xruns_before)) {                                  \
      GTEST_SKIP() << "the server missed deadlines (XRuns) during the exchange:\n" \
                   << server_->log();                                              \
    }                                                                              \
  } while (false)

// F0, `length` - 2 data bytes below 80 made from `seed`, F7.
std::vector<std::uint8_t> sysex_of_length(std::size_t length, std::uint8_t seed);

class JackBackendTest : public testsupport::JackServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // XRuns (a client that missed its deadline) that the server has logged so far.
  int xrun_count() const;

  // How a message that should be on its way fares: `reached` tells when it has arrived.
  enum class Arrival { kArrived, kLost, kSpoiled };
  // Waits (bounded) for `reached`. kSpoiled when it does not come true and the server logged
  // XRuns (more than `xruns_before`) in the moments after the message went: a server that misses
  // its deadlines may drop a message, so that case tells nothing.
  template <typename Condition>
  Arrival await_arrival(Condition reached, int xruns_before) const {
    const bool soon = eventually(reached, kXrunLogDelay);
    const bool spoiled = xrun_count() > xruns_before;
    if (soon || eventually(reached)) return Arrival::kArrived;
    return spoiled ? Arrival::kSpoiled : Arrival::kLost;
  }

  // A test client on our server.
  std::unique_ptr<testsupport::TestJackClient> add_client(
      const std::string& name, testsupport::TestJackClient::Options options = {});

  // Endpoint look-ups on our service: the handle of the endpoint named `name`, 0 if none.
  host::MidiHandle destination_named(const std::string& name);
  host::MidiHandle source_named(const std::string& name);
  std::vector<std::string> destination_names();
  std::vector<std::string> source_names();

  std::unique_ptr<host::MidiService> service_;
};

}  // namespace backends
