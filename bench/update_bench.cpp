// The update engine's per-image work: descrambling and checksumming a whole image, and framing a
// firmware block.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "protocol/wire.h"
#include "update/update.h"

namespace {

// Descrambles all 97 blocks of one image and runs the image checksum over them, as the update
// does while it reads the file.
void BM_DescrambleAndChecksumImage(benchmark::State& state) {
  std::vector<std::uint8_t> stored(wire::kMaxImageSize);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, wire::kBlockSize> block{};
  for (auto _ : state) {
    ResetDecryptByte();
    std::uint32_t checksum = 0;
    for (std::size_t k = 0; k < wire::kImageBlocks; ++k) {
      for (std::size_t i = 0; i < wire::kBlockSize; ++i) {
        block[i] = DecryptByte(stored[k * wire::kBlockSize + i]);
      }
      checksum = runningChecksum(checksum, block.data(), static_cast<int>(block.size()));
    }
    benchmark::DoNotOptimize(endRunningChecksum(checksum));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(wire::kMaxImageSize));
}
BENCHMARK(BM_DescrambleAndChecksumImage);

// Frames one CMD_WRITE_BLOCK with a 256-byte block (528 bytes, CRC over 522).
void BM_BuildWriteBlockFrame(benchmark::State& state) {
  std::array<std::uint8_t, wire::kBlockSize> block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, wire::kFrameBufferSize> frame{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildCommandFrame(CMD_WRITE_BLOCK, wire::kImageFirstAddress,
                                               block.data(), wire::kBlockSize, frame.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(wire::kBlockSize));
}
BENCHMARK(BM_BuildWriteBlockFrame);

}  // namespace
