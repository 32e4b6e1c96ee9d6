// A JACK client written for tests: a client of a given name with MIDI input and output ports that
// collects the SysEx messages arriving on its first input and can answer each with fixed bytes
// on its first output, written in the same cycle. Everything the process callback shares with the
// test is preallocated and handed over through atomics.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TestJackClient {
 public:
  static constexpr std::size_t kMaxMessages = 16;
  static constexpr std::size_t kMaxMessageBytes = 1 << 17;
  static constexpr std::size_t kMaxRawBytes = 1 << 16;

  struct Options {
    std::vector<std::string> inputs = {"in"};    // MIDI input port names
    std::vector<std::string> outputs = {"out"};  // MIDI output port names
    std::vector<std::uint8_t> reply;             // sent for every complete SysEx; empty: silent
  };

  TestJackClient(const std::string& server, const std::string& name, Options options);
  ~TestJackClient();
  TestJackClient(const TestJackClient&) = delete;
  TestJackClient& operator=(const TestJackClient&) = delete;

  bool ok() const { return client_ != nullptr; }
  std::string name() const;
  // Leaves the server (its ports vanish).
  void close();

  // Complete SysEx messages received so far on the first input (at most kMaxMessages).
  std::vector<std::vector<std::uint8_t>> messages() const;
  std::size_t message_count() const { return messages_done_.load(std::memory_order_acquire); }
  // Events that made up each message.
  std::vector<int> events_per_message() const;
  // The cycle (as counted by cycles()) in which each message's last byte arrived.
  std::vector<std::uint64_t> arrival_cycles() const;
  // The cycle in which the last send() was written.
  std::uint64_t sent_cycle() const { return sent_cycle_.load(std::memory_order_acquire); }
  // Replies written.
  int replies() const { return replies_.load(); }
  // jack_midi_max_event_size of the first output in the last cycle (0 before the first cycle).
  std::size_t max_event_size() const { return max_event_size_.load(); }
  // Every byte that arrived on the first input, in order, real-time bytes and bytes outside SysEx
  // included (the first kMaxRawBytes).
  std::vector<std::uint8_t> raw() const;
  // The size of the largest event that arrived on the first input.
  std::size_t largest_event() const { return largest_event_.load(); }
  // Process cycles begun so far.
  std::uint64_t cycles() const { return cycles_.load(); }

  // Connects two ports of the server, by their full names.
  bool connect(const std::string& source, const std::string& destination);
  // Whether a port of this full name is on the server.
  bool port_exists(const std::string& full_name) const;
  // Whether the two ports (full names) are connected in the graph that the server runs now: a
  // connection that jack_connect has made is only in force from a later cycle on.
  bool connected(const std::string& port, const std::string& other) const;

  // Writes `bytes` as one event on the first output in a coming cycle; waits (bounded) until it
  // has been written. False when it was not.
  bool send(const std::vector<std::uint8_t>& bytes);

 private:
  static int process_thunk(jack_nframes_t frames, void* self);
  void process(jack_nframes_t frames);
  void collect(const std::uint8_t* data, std::size_t size);

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> inputs_;
  std::vector<jack_port_t*> outputs_;
  const std::vector<std::uint8_t> reply_;

  // Process thread.
  std::vector<std::uint8_t> event_copy_;
  std::vector<std::uint8_t> assembling_;
  int assembling_events_ = 0;
  bool collecting_ = false;
  std::size_t completed_ = 0;  // messages completed, kept or not

  // Handed to the test.
  std::array<std::vector<std::uint8_t>, kMaxMessages> messages_;
  std::array<int, kMaxMessages> events_{};
  std::array<std::uint64_t, kMaxMessages> arrival_cycles_{};
  std::atomic<std::uint64_t> sent_cycle_{0};
  std::atomic<std::size_t> messages_done_{0};
  std::atomic<int> replies_{0};
  std::atomic<std::size_t> max_event_size_{0};
  std::vector<std::uint8_t> raw_;
  std::atomic<std::size_t> raw_length_{0};
  std::atomic<std::size_t> largest_event_{0};
  std::atomic<std::uint64_t> cycles_{0};
  std::vector<std::uint8_t> outgoing_;
  std::atomic<bool> outgoing_ready_{false};
};

}  // namespace testsupport
