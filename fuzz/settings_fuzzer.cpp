// The settings reader, GetPrivateProfileString and GetPrivateProfileInt, on a file made from the
// input. Every result buffer is followed by canary bytes that must come back untouched, and a
// result must be terminated within its size; a result read into a small buffer must be the same
// result, cut, as the one read into a large buffer.
//
// Input: a flags byte (1: no section, 2: no key, 4: no default, 8: no file), the result size as
// 2 bytes (little-endian, taken modulo 1100, minus 4: -4 to 1095), the section, key and default
// as NUL-terminated strings, the default number as 4 bytes, then the file's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/maclib.h"

namespace {

constexpr int kSizeRange = 1100;
constexpr int kSmallestSize = -4;
constexpr int kLargeSize = 4096;  // more than any line or default the reader can return here
constexpr std::size_t kCanaryBytes = 32;
constexpr char kCanary = static_cast<char>(0xA5);

enum Flags : std::uint8_t { kNoSection = 1, kNoKey = 2, kNoDefault = 4, kNoFile = 8 };

// Reads the string into a buffer of `size` bytes followed by canaries; checks both and returns
// what the buffer holds.
std::string read_string(const char* section, const char* key, const char* default_value, int size,
                        const std::string& path) {
  const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
  // On the heap, exactly as large as said, so that the address checker sees any overrun too.
  std::vector<char> buffer(room + kCanaryBytes, kCanary);
  const int returned =
      GetPrivateProfileString(section, key, default_value, buffer.data(), size, path.c_str());
  FUZZ_CHECK(returned == 0);
  for (std::size_t i = room; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kCanary);
  if (room == 0) return {};
  const void* terminator = std::memchr(buffer.data(), '\0', room);
  FUZZ_CHECK(terminator != nullptr);
  return std::string(buffer.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_folder() + "/settings.ini";
  fuzz::Reader in(data, size);
  const std::uint8_t flags = in.byte();
  const int result_size = in.u16() % kSizeRange + kSmallestSize;
  const std::string section = in.c_string();
  const std::string key = in.c_string();
  const std::string default_text = in.c_string();
  const auto default_number = static_cast<int>(in.u32());
  const std::vector<std::uint8_t> contents = in.rest();

  if ((flags & kNoFile) != 0) {
    std::remove(path.c_str());
  } else {
    FUZZ_CHECK(fuzz::write_file(path, contents));
  }
  const char* section_arg = (flags & kNoSection) != 0 ? nullptr : section.c_str();
  const char* key_arg = (flags & kNoKey) != 0 ? nullptr : key.c_str();
  const char* default_arg = (flags & kNoDefault) != 0 ? nullptr : default_text.c_str();

  const std::string small = read_string(section_arg, key_arg, default_arg, result_size, path);
  const std::string large = read_string(section_arg, key_arg, default_arg, kLargeSize, path);
  if (result_size > 0) {
    const std::size_t kept = std::min(large.size(), static_cast<std::size_t>(result_size) - 1);
    FUZZ_CHECK(small == large.substr(0, kept));
  }
  if ((flags & kNoFile) != 0) {
    const std::string expected = default_arg != nullptr ? default_text : "";
    FUZZ_CHECK(large == expected.substr(0, kLargeSize - 1));
  }

  const int number = GetPrivateProfileInt(section_arg, key_arg, default_number, path.c_str());
  if ((flags & kNoFile) != 0) FUZZ_CHECK(number == default_number);
  return 0;
}
