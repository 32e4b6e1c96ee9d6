// The receive state machine's cost per byte, which it pays on the MIDI service's thread for every
// byte that arrives.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/main.h"
#include "midi/macmidi.h"
#include "protocol/wire.h"

namespace {

// A read-back reply of one 256-byte block (516 bytes), fed byte by byte.
void BM_ProcessMidiInputPerByte(benchmark::State& state) {
  std::vector<std::uint8_t> reply{wire::kSysexStart, 0x00, 0x03};
  for (std::size_t i = 0; i < wire::kBlockSize; ++i) {
    reply.push_back(static_cast<std::uint8_t>((i >> 4) & 0x0F));
    reply.push_back(static_cast<std::uint8_t>(i & 0x0F));
  }
  reply.push_back(wire::kSysexEnd);
  ResetProgramState();
  for (auto _ : state) {
    for (std::uint8_t byte : reply) process_midi_input(byte);
    benchmark::DoNotOptimize(midi_input_ready.load(std::memory_order_relaxed));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ProcessMidiInputPerByte);

}  // namespace
