// Producing firmware image files: scrambling with the updater's own descrambler and packing the
// two hardware images at their offsets.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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
bool PackFile(const std::optional<std::string>& hw2, const std::optional<std::string>& other,
              const std::string& out, std::string& error);

// The command line without the program name. Returns the exit status: 0 on success or --help,
// 1 on any error (reported on `err`).
int RunImageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace image_tool
