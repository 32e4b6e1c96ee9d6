// A fixed ring of preallocated slots between one producer thread and one consumer thread, without
// locks or allocation, for handing data out of a real-time thread: the virtual KLT50's JACK
// process callback and its worker pass messages through two; the transport keeps what the MIDI
// service's thread received for the trace in one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace host {

template <typename Slot, std::size_t Capacity>
class SpscRing {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

 public:
  // Producer: the slot to fill, or null when the ring is full; publish() hands it over.
  Slot* claim() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == Capacity) return nullptr;
    return &slots_[head % Capacity];
  }
  void publish() {
    head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Consumer: the oldest published slot, or null when the ring is empty; release() frees it.
  Slot* front() {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return nullptr;
    return &slots_[tail % Capacity];
  }
  void release() {
    tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

 private:
  std::array<Slot, Capacity> slots_{};
  std::atomic<std::size_t> head_{0};  // written by the producer only
  std::atomic<std::size_t> tail_{0};  // written by the consumer only
};

}  // namespace host
