// "Withdraw, then wait until no callback runs": how a MIDI service takes something away from the
// callbacks that the system calls on threads of its own (a read procedure's slot, a send in
// flight, a device's record) and then knows that none of them still uses it.
//
// The callbacks' side holds a Pass for the whole of each callback. The withdrawing side first
// makes what it takes away unreachable (stores null, -1 or a new generation into the atomic that
// the callbacks read) and then calls wait_until_idle. Both sides use sequentially consistent
// operations on the counter, and the withdrawal and the callbacks' reads of what is withdrawn must
// be sequentially consistent too: then either a callback sees the withdrawal, or the withdrawing
// side sees the callback running and waits for it.
//
// Callbacks never block, so the wait is short; it is bounded all the same (kCallbackGateBoundMs),
// for a callback that never returns (a thread a library cancelled without unwinding it, a driver
// that hangs). The time passes on the clock the caller hands in: the steady clock for a service,
// the virtual clock in a test. The gate needs no threads: in a service without them, whose
// callbacks run on the thread that withdraws, no callback runs while it withdraws, and the wait
// returns at once without reading the clock. A withdrawal from inside a callback of the same gate
// would wait for itself (to the bound); no service does that.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/clock.h"

namespace host {

// How long wait_until_idle waits for callbacks still running before it gives up.
constexpr std::uint32_t kCallbackGateBoundMs = 1000;

class CallbackGate {
 public:
  // Counts one callback as running from its construction to its destruction, also when the
  // callback's thread is cancelled inside it (the cancellation unwinds through the destructor).
  // Never blocks: fit for real-time threads.
  class Pass {
   public:
    explicit Pass(CallbackGate& gate) : gate_(gate) {
      gate_.running_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~Pass() { gate_.running_.fetch_sub(1, std::memory_order_seq_cst); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    CallbackGate& gate_;
  };

  // Waits, after a withdrawal, until no callback runs, letting the clock's time pass (relax) for
  // at most kCallbackGateBoundMs. True once none runs: none can still use what was withdrawn.
  // False when one still ran at the bound: the caller goes on, and frees nothing of its own that
  // such a callback may still reach.
  bool wait_until_idle(Clock& clock) const {
    if (idle()) return true;
    const std::uint64_t deadline = clock.now_ms() + kCallbackGateBoundMs;
    while (!idle()) {
      if (clock.now_ms() >= deadline) return false;
      clock.relax();
    }
    return true;
  }

  // Whether no callback runs right now.
  bool idle() const { return running_.load(std::memory_order_seq_cst) == 0; }

 private:
  std::atomic<int> running_{0};
};

}  // namespace host
