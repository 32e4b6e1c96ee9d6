// klt50-web-frames: the frames of a whole update, for the bare benchmark page (index.html), which
// replays them through Web MIDI. Built with the project's own code, so that the page holds no
// table of the protocol: the image's place, length, blocks and checksum come from the image tool's
// summary (the update's functions), each block is descrambled with the update's descrambler and
// framed with its frame builder, and the reply each frame must get is what the virtual KLT50
// answers to it.
//
// usage: klt50-web-frames [--hw-version N] FIRMWARE_FILE
// Prints JSON on standard output:
//   {"hardwareVersion": 1,
//    "identity": {"name": "identity", "send": "f000...", "expect": "f0000101f7"},
//    "steps": [{"name": "init", "send": "...", "expect": "..."}, ...,
//              {"name": "finish", "send": "...", "expect": null}]}
// every message as lower-case hex; "expect" null where no reply comes. The steps are
// INIT_BOOTLOADER, ERASE, each block written and read back, CHECKSUM and FINISH.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "image_tool.h"
#include "protocol/wire.h"
#include "tools/emulator/klt50_device.h"
#include "update/update.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::uint8_t kErased = 0xFF;
constexpr unsigned kNibbleBits = 4;
constexpr std::uint8_t kLowNibble = 0x0F;
constexpr unsigned long kMaxDataByte = 0x7F;

struct Step {
  std::string name;
  Bytes send;
};

Bytes frame(std::uint8_t code, std::uint32_t parameter, const Bytes& data = {}) {
  Bytes out(wire::kFrameBufferSize);
  out.resize(BuildCommandFrame(code, parameter, data.data(),
                               static_cast<std::uint32_t>(data.size()), out.data()));
  return out;
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> kNibbleBits];
    text += kDigits[byte & kLowNibble];
  }
  return text;
}

// The update's steps for the image that `image` describes in `file`: each block of the file
// descrambled at its own offset, read past the file's end as stored 0xFF, as the update reads it.
std::vector<Step> update_steps(const Bytes& file, const image_tool::ImageSummary& image) {
  std::vector<Step> steps = {{"init", frame(CMD_INIT_BOOTLOADER, 0)},
                             {"erase", frame(CMD_ERASE, 0)}};
  ResetDecryptByte();
  for (std::size_t i = 0; i < image.offset; ++i) DecryptByte(0);
  for (std::size_t k = 0; k < image.blocks; ++k) {
    Bytes block(wire::kBlockSize);
    for (std::size_t i = 0; i < block.size(); ++i) {
      const std::size_t at = image.offset + k * wire::kBlockSize + i;
      block[i] = DecryptByte(at < file.size() ? file[at] : kErased);
    }
    const auto address =
        static_cast<std::uint32_t>(wire::kImageFirstAddress + k * wire::kBlockSize);
    steps.push_back({"write", frame(CMD_WRITE_BLOCK, address, block)});
    steps.push_back({"read", frame(CMD_READ_BLOCK, address)});
  }
  steps.push_back({"checksum", frame(CMD_CHECKSUM, image.checksum)});
  steps.push_back({"finish", frame(CMD_FINISH, 0)});
  return steps;
}

// One step as JSON, with what `device` answers to it.
std::string step_json(const Step& step, klt50::Klt50Device& device) {
  const auto replies = device.on_message(step.send.data(), step.send.size());
  std::string expect = "null";
  if (!replies.empty()) expect = '"' + hex(replies.front().bytes) + '"';
  return R"({"name": ")" + step.name + R"(", "send": ")" + hex(step.send) + R"(", "expect": )" +
         expect + "}";
}

}  // namespace

// Parses the command line into `version` and `path`; false when it is not understood.
bool parse(const std::vector<std::string>& args, unsigned long& version, std::string& path) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--hw-version" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      char* end = nullptr;
      version = std::strtoul(text.c_str(), &end, 0);
      if (text.empty() || *end != '\0' || version > kMaxDataByte) return false;
    } else if (path.empty() && !args[i].starts_with("-")) {
      path = args[i];
    } else {
      return false;
    }
  }
  return !path.empty();
}

int main(int argc, char** argv) {
  unsigned long version = 1;
  std::string path;
  if (!parse(std::vector<std::string>(argv + 1, argv + argc), version, path)) {
    std::cerr << "usage: klt50-web-frames [--hw-version N] FIRMWARE_FILE\n";
    return kExitUsage;
  }
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::cerr << "klt50-web-frames: cannot read " << path << '\n';
    return kExitFailure;
  }
  if (file.size() > image_tool::kReadableLength) file.resize(image_tool::kReadableLength);
  const std::size_t offset = version == wire::kHw2Version ? wire::kHw2ImageOffset : 0;
  image_tool::ImageSummary image{};
  for (const auto& summary : image_tool::SummariseImages(file)) {
    if (summary.offset == offset) image = summary;
  }
  if (!image.served()) {
    std::cerr << "klt50-web-frames: " << path << " serves no image for hardware " << version << ": "
              << image_tool::DescribeImage(image) << '\n';
    return kExitFailure;
  }

  klt50::Klt50Device device({.hardware_version = static_cast<std::uint8_t>(version)});
  const Bytes identity(FindDeviceString, FindDeviceString + wire::kIdentityQueryLength);
  std::cout << R"({"hardwareVersion": )" << version << R"(, "identity": )"
            << step_json({"identity", identity}, device) << R"(, "steps": [)";
  const std::vector<Step> steps = update_steps(file, image);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::cout << (i == 0 ? "\n" : ",\n") << step_json(steps[i], device);
  }
  std::cout << "]}\n";
  if (!device.checksum_matches()) {
    std::cerr << "klt50-web-frames: the device's checksum does not match the frames' (a fault "
                 "of this generator)\n";
    return kExitFailure;
  }
  return kExitOk;
}
