/*
 * Gives the fuzz targets one scratch folder per process, made on first use and removed at exit,
 * plus whole-file write and read helpers that report failure as false or an empty result.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <filesystem>

namespace fuzz {

namespace {

std::string make_scratch_folder() {
  const char* base = "/dev/shm";
  // Without a writable /dev/shm, falls back to TMPDIR when set and non-empty, else /tmp.
  if (access(base, W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  }
  std::string pattern = std::string(base) + "/klt50-fuzz.XXXXXX";
  // mkdtemp fills in the XXXXXX inside the string's own buffer, so `pattern` becomes the folder's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

const std::string& scratch_folder() {
  // Never destroyed, so that the removal at exit still has the name.
  static const std::string* const folder = [] {
    const auto* made = new std::string(make_scratch_folder());
    // Registered inside the one-time initializer, so only once per process.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The file is closed even after a short write; both must succeed.
  return std::fclose(file) == 0 && written;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    // A size of zero, or -1 from a failed ftell, leaves the vector empty.
    if (size > 0) bytes.resize(static_cast<std::size_t>(size));
    std::rewind(file);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  }
  std::fclose(file);
  return bytes;
}

}  // namespace fuzz
