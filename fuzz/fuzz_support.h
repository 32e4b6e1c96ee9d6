// What every fuzz target shares: a check that stops the run with the failed condition, a reader
// that takes the input apart, and a private scratch folder for the files a target writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Ends the run (libFuzzer then saves the input) when `condition` does not hold.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

namespace fuzz {

// Takes an input apart from the front: bytes, numbers, NUL-terminated strings. Past the end it
// gives zeros and empty strings, so that every input is a valid one.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }

  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (std::uint32_t{u16()} << 16);
  }
  // Up to `count` bytes (fewer at the end).
  std::vector<std::uint8_t> bytes(std::size_t count) {
    if (count > left()) count = left();
    std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return out;
  }
  // The bytes up to the next NUL (which is taken too), or to the end.
  std::string c_string() {
    std::string out;
    while (!empty()) {
      const std::uint8_t b = data_[pos_++];
      if (b == 0) break;
      out.push_back(static_cast<char>(b));
    }
    return out;
  }
  // Everything that is left.
  std::vector<std::uint8_t> rest() { return bytes(left()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A folder of this process's own for scratch files, in /dev/shm when it is there (the files are
// rewritten on every run), removed when the process ends.
const std::string& scratch_folder();

// Writes `bytes` to `path`, replacing it; false when it cannot.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The file's bytes, or nothing when it cannot be read.
std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace fuzz
