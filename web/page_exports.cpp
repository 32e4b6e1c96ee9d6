// What the page asks of the program besides its runs: klt50-image check's summary of a firmware
// file the user chose, from the update's own code (tools/image/image_check.cpp).
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_tool.h"

namespace {

std::string summary;

}  // namespace

// Checks the `length` bytes at `data` as a firmware file: returns whether it serves any hardware,
// and keeps its summary (one line for each kind of hardware) for klt50_image_summary.
extern "C" EMSCRIPTEN_KEEPALIVE int klt50_check_image(const std::uint8_t* data,
                                                      std::size_t length) {
  const image_tool::Bytes file(data, data + length);
  summary.clear();
  bool serves = false;
  for (const image_tool::ImageSummary& image : image_tool::SummariseImages(file)) {
    if (!summary.empty()) summary += '\n';
    summary += image_tool::DescribeImage(image);
    serves = serves || image.served();
  }
  return serves ? 1 : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* klt50_image_summary() {
  return summary.c_str();
}
