// How WinMM's procedures reach what a device was opened for. WinMM hands a procedure back the
// instance value given at the open; wine queues its notifications and delivers them from a thread
// of its own, possibly after the device's close has returned, so the instance must never be a
// pointer that a close frees. It names a slot and the slot's generation instead: the slot holds
// the target while the device is open, and a notification for a device closed since finds the
// generation changed and nothing to reach. The slots themselves outlive every service (the
// service keeps one static set).
//
// Without the Windows API, so that it is tested on every system: the instance is WinMM's
// DWORD_PTR, an unsigned integer of a pointer's size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/clock.h"
#include "host/midi/callback_gate.h"

namespace host::winmm {

using CallbackInstance = std::uintptr_t;

class CallbackSlots {
 public:
  static constexpr std::size_t kSlots = 64;  // devices open at a time

  // A free slot for `target` (main thread), as the instance to hand WinMM; 0 when none is free.
  // The instance never is 0: the generation is counted from 1.
  CallbackInstance claim(void* target) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (slots_[i].target.load() != nullptr) continue;
      const std::uint32_t generation = slots_[i].generation.fetch_add(1) + 1;
      slots_[i].target.store(target);
      return static_cast<CallbackInstance>(i) |
             (static_cast<CallbackInstance>(generation) << kGenerationShift);
    }
    return 0;
  }

  // Withdraws the slot and waits until no procedure runs (the gate, bounded on `clock`); main
  // thread. True once no procedure can still use the target; false when one still ran at the
  // bound, and the caller must then not free the target.
  bool release(CallbackInstance instance, Clock& clock) {
    Slot& slot = slots_[instance & kSlotMask];
    slot.generation.fetch_add(1);
    slot.target.store(nullptr);
    return gate_.wait_until_idle(clock);
  }

  // The target of a slot still held under the instance's generation; null for one withdrawn.
  // Procedures only, within a pass of gate().
  void* target(CallbackInstance instance) const {
    const Slot& slot = slots_[instance & kSlotMask];
    const auto generation = static_cast<std::uint32_t>(instance >> kGenerationShift);
    if (instance == 0 || slot.generation.load() != generation) return nullptr;
    return slot.target.load();
  }

  // What every procedure holds a pass of while it runs, and what a withdrawal of anything else
  // the procedures reach (a send in flight) waits on.
  CallbackGate& gate() { return gate_; }

 private:
  static_assert((kSlots & (kSlots - 1)) == 0, "the slot is the instance's low bits");
  static_assert(sizeof(CallbackInstance) >= sizeof(std::uint64_t),
                "the generation is the instance's upper 32 bits");
  static constexpr CallbackInstance kSlotMask = kSlots - 1;
  static constexpr unsigned kGenerationShift = 32;

  struct Slot {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<void*> target{nullptr};
  };
  Slot slots_[kSlots];
  CallbackGate gate_;
};

}  // namespace host::winmm
