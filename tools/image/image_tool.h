// Producing firmware image files: scrambling with the updater's own descrambler and packing the
// two hardware images at their offsets; checking what a file serves, with the update's own
// checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"

namespace image_tool {

using Bytes = std::vector<std::uint8_t>;

// XORs `data` with the image keystream from file offset 0. Scrambling and descrambling are the
// same operation.
void ScrambleBytes(Bytes& data);

// The plain (unscrambled) layout of a packed file: `other` at offset 0, `hw2` at
// wire::kHw2ImageOffset, 0xFF between; each image padded with 0xFF to whole blocks. Without `hw2`
// the file is `other` alone, padded.
Bytes LayOutImages(const Bytes* hw2, const Bytes* other);

// File operations. On failure they return false and put a one-line reason into `error`; the
// output file is then left as it was.
bool ScrambleFile(const std::string& in, const std::string& out, std::string& error);
// PackFile hands what it wrote to `written` when that is not null.
bool PackFile(const std::optional<std::string>& hw2, const std::optional<std::string>& other,
              const std::string& out, std::string& error, Bytes* written = nullptr);

// What a firmware file holds for one kind of hardware, as an update takes it.
struct ImageSummary {
  const char* hardware;     // "hardware 2" or "every other hardware"
  std::size_t offset;       // where its image begins in the file
  std::size_t file_length;  // of the whole file, as far as it was read
  std::size_t bytes;        // the file's bytes from `offset` that an update reads; 0: missing
  std::size_t blocks;       // the blocks an update writes from them
  bool blank;               // every one of those bytes descrambles to 0xFF
  std::uint32_t checksum;   // the image checksum the device receives
  // Whether the updater takes the file for this hardware.
  bool served() const { return bytes > 0 && !blank; }
  // How many of the bytes written lie past the end of the file (0 for a full-length image).
  std::size_t past_end() const;
};

// The bytes of a file that an update can read: the hardware-2 image's area ends there.
constexpr std::size_t kReadableLength = wire::kHw2ImageOffset + wire::kMaxImageSize;

// The images of a scrambled file (its first kReadableLength bytes are enough), hardware 2 first.
std::vector<ImageSummary> SummariseImages(const Bytes& file);
// One line, without its end, e.g.
//   hardware 2: image at byte 32768, 24832 bytes, 97 blocks, checksum 0x1234ABCD
std::string DescribeImage(const ImageSummary& image);
// Prints one line for each image; returns whether the file serves any hardware.
bool PrintSummary(const Bytes& file, std::ostream& out);
// Reads `path` and prints its summary. False when it cannot be read (`error` says why); otherwise
// `serves` tells whether any hardware is served.
bool CheckFile(const std::string& path, std::ostream& out, bool& serves, std::string& error);

// The command line without the program name. Returns the exit status: 0 on success or --help,
// 1 on any error (reported on `err`) and for a file that `check` finds serving no hardware.
int RunImageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace image_tool
