// SHA-256 (FIPS 180-4), small and self-contained: the emulator prints the hash of its flash so
// that a test can compare it with the image it expects without reading the flash file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/emulator/klt50_device.h"

namespace klt50 {

namespace {

constexpr std::size_t kChunkBytes = 64;
constexpr std::size_t kLengthBytes = 8;  // the message length in bits, big-endian, at the end
constexpr std::uint8_t kPadMarker = 0x80;
constexpr int kRounds = 64;

constexpr std::array<std::uint32_t, kRounds> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Valid only for n from 1 to 31, since a shift by 32 is undefined; every caller passes a constant
// from 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, unsigned n) {
  return (x >> n) | (x << (32 - n));
}

// Folds one 64-byte chunk into `hash`, reading its sixteen message words big-endian.
void compress(std::array<std::uint32_t, 8>& hash, const std::uint8_t* chunk) {
  std::array<std::uint32_t, kRounds> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{chunk[4 * i]} << 24) | (std::uint32_t{chunk[4 * i + 1]} << 16) |
           (std::uint32_t{chunk[4 * i + 2]} << 8) | std::uint32_t{chunk[4 * i + 3]};
  }
  // Extends the sixteen message words to one word per round, each derived from four earlier words.
  for (std::size_t i = 16; i < kRounds; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
  std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
  for (std::size_t i = 0; i < kRounds; ++i) {
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                             kRoundConstants[i] + w[i];
    const std::uint32_t t2 =
        (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adds the working variables back into the running hash, so each chunk builds on every chunk
  // before it.
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
  hash[5] += f;
  hash[6] += g;
  hash[7] += h;
}

}  // namespace

std::string sha256_hex(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint32_t, 8> hash = kInitialHash;
  std::size_t done = 0;
  // Consumes every full chunk. `done` never passes `length`, so the unsigned subtraction cannot
  // wrap.
  for (; length - done >= kChunkBytes; done += kChunkBytes) compress(hash, data + done);

  // The tail, the 0x80 marker, zeros, and the length in bits: one or two more chunks.
  std::array<std::uint8_t, 2 * kChunkBytes> tail{};
  // rest is 0 to 63 here; for an empty input it is 0 and the tail starts with the marker.
  const std::size_t rest = length - done;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[done + i];
  tail[rest] = kPadMarker;
  // The marker and the 8-byte length must fit after the rest. With rest 55 that is 55 + 1 + 8 =
  // 64, one chunk; with rest 56 it is 65, so two chunks are needed.
  const std::size_t tail_size =
      rest + 1 + kLengthBytes <= kChunkBytes ? kChunkBytes : 2 * kChunkBytes;
  // The bit count is taken modulo 2^64 by the unsigned multiplication.
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    // Stores the bit count big-endian in the last eight bytes of the padded tail, with the least
    // significant byte last.
    tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  for (std::size_t offset = 0; offset < tail_size; offset += kChunkBytes) {
    compress(hash, tail.data() + offset);
  }

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  // Eight words of eight hex digits each: 64 characters.
  text.reserve(2 * sizeof(std::uint32_t) * hash.size());
  for (const std::uint32_t word : hash) {
    // Prints each word high nibble first, so the text is the big-endian digest.
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kHexDigits[(word >> shift) & 0xF]);
  }
  return text;
}

}  // namespace klt50
