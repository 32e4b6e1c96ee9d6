// What a firmware file serves: for each kind of hardware, its image's place, length, whether it
// is blank or missing, and the checksum the device receives, from the update's own functions.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "image_tool.h"
#include "update/update.h"

namespace image_tool {
namespace {

// Room for "0x", eight hex digits and the terminating null, the longest text hex32 writes.
constexpr std::size_t kChecksumText = sizeof "0x12345678";

struct Hardware {
  const char* name;
  // Where this hardware's image begins in the file; 0 for every hardware but version 2.
  std::size_t offset;
};
// Hardware 2 first, as the summary lists it.
constexpr Hardware kHardware[] = {{"hardware 2", wire::kHw2ImageOffset},
                                  {"every other hardware", 0}};

std::string hex32(std::uint32_t value) {
  char text[kChecksumText];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// Bytes written minus bytes read from the file. With 256-byte blocks, 300 bytes give
// ImageBlocksWritten 300 / 256 + 1 = 2 blocks, so 212 lie past the end; 512 bytes give 3 blocks
// and 256 past the end.
std::size_t ImageSummary::past_end() const {
  return blocks * wire::kBlockSize > bytes ? blocks * wire::kBlockSize - bytes : 0;
}

std::vector<ImageSummary> SummariseImages(const Bytes& file) {
  std::vector<ImageSummary> images;
  for (const Hardware& hardware : kHardware) {
    ImageSummary image{};
    image.hardware = hardware.name;
    image.offset = hardware.offset;
    image.file_length = file.size();
    // A file that ends at or before the offset leaves `bytes` at 0, which DescribeImage reports as
    // missing and served() rejects. The length is capped at kMaxImageSize because the update reads
    // no further.
    if (file.size() > hardware.offset) {
      image.bytes = std::min(file.size() - hardware.offset, wire::kMaxImageSize);
      const std::uint8_t* stored = file.data() + hardware.offset;
      image.blocks = ImageBlocksWritten(image.bytes);
      // Both take a keystream started at the image's file offset, so they do not touch the global
      // DecryptByte state.
      image.blank = ImageIsBlank(stored, image.bytes, hardware.offset);
      image.checksum = DeviceChecksum(stored, image.bytes, hardware.offset);
    }
    images.push_back(image);
  }
  return images;
}

std::string DescribeImage(const ImageSummary& image) {
  std::string line =
      std::string(image.hardware) + ": image at byte " + std::to_string(image.offset) + ", ";
  // Missing is tested before blank: for a missing image, `blank` was never computed.
  if (image.bytes == 0) {
    return line + "missing (the file ends at byte " + std::to_string(image.file_length) +
           "), refused by the updater";
  }
  line += std::to_string(image.bytes) + " bytes, ";
  if (image.blank) return line + "blank (descrambles to 0xFF only), refused by the updater";
  line += std::to_string(image.blocks) + " blocks, checksum " + hex32(image.checksum);
  if (image.past_end() > 0) {
    line += ", short: the last " + std::to_string(image.past_end()) +
            " bytes written lie past the end of the file and reach the device as keystream "
            "bytes, not 0xFF";
  }
  return line;
}

// The loop keeps running after an image serves, so every image gets its line; the short-circuit
// skips only the served() call.
bool PrintSummary(const Bytes& file, std::ostream& out) {
  bool serves = false;
  for (const ImageSummary& image : SummariseImages(file)) {
    out << DescribeImage(image) << "\n";
    serves = serves || image.served();
  }
  return serves;
}

}  // namespace image_tool
