// klt50-image check, held against a real update of the same file on the virtual KLT50: for the
// files the tool makes and for blank, short and missing images, each checksum it prints is the one
// the device receives and computes, each block count the number of blocks written, and each image
// it calls refused is refused before the bootloader is touched. pack prints the same summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image_tool.h"
#include "midi/macmidi.h"
#include "protocol/wire.h"
#include "tests/app/scenario.h"
#include "update/update.h"

namespace {

using image_tool::Bytes;

constexpr std::uint8_t kHardware2 = 2;
constexpr std::uint8_t kOtherHardware = 1;
constexpr std::size_t kFull = wire::kMaxImageSize;   // 24832 bytes, 97 blocks
constexpr std::size_t kHw2 = wire::kHw2ImageOffset;  // 32768
constexpr char kChecksumMark[] = "{}";

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun run_tool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = image_tool::RunImageTool(args, out, err);
  return {status, out.str(), err.str()};
}

std::string hex32(std::uint32_t value) {
  char text[sizeof "0x12345678"];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes firmware files in a folder with the image tool itself.
class Maker {
 public:
  explicit Maker(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::string write(const std::string& name, const Bytes& data) const {
    std::ofstream f(folder_ / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return (folder_ / name).string();
  }
  Bytes read(const std::string& name) const {
    std::ifstream f(folder_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // `pack` from plain images (an empty one is left out); keeps what it printed after its first
  // line, the summary.
  Bytes pack(const Bytes& hw2, const Bytes& other) {
    std::vector<std::string> args{"pack"};
    if (!hw2.empty()) args.insert(args.end(), {"--hw2", write("plain-hw2.bin", hw2)});
    if (!other.empty()) args.insert(args.end(), {"--other", write("plain-other.bin", other)});
    args.push_back((folder_ / "packed.bin").string());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    pack_summary = run.out.substr(run.out.find('\n') + 1);
    return read("packed.bin");
  }
  Bytes scramble(const Bytes& plain) {
    const ToolRun run =
        run_tool({"scramble", write("plain.bin", plain), (folder_ / "scrambled.bin").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return read("scrambled.bin");
  }

  // The first `length` bytes of `file`: no longer what pack printed its summary for.
  Bytes cut(Bytes file, std::size_t length) {
    file.resize(length);
    pack_summary.clear();
    return file;
  }

  std::string pack_summary;  // empty unless the file came from pack as it stands

 private:
  std::filesystem::path folder_;
};

// The line check prints for each hardware; "{}" stands for the checksum the device computes after
// the update. A line without it names an image that the update must refuse.
struct CheckCase {
  const char* name;
  std::function<Bytes(Maker&)> make;
  std::string hw2;
  std::string other;
  int status;
};

const std::string kShort24 =
    ", short: the last 24 bytes written lie past the end of the file and reach the device as "
    "keystream bytes, not 0xFF";
const std::string kShort256 =
    ", short: the last 256 bytes written lie past the end of the file and reach the device as "
    "keystream bytes, not 0xFF";
const std::string kFullHw2 = "hardware 2: image at byte 32768, 24832 bytes, 97 blocks, checksum {}";
const std::string kFullOther =
    "every other hardware: image at byte 0, 24832 bytes, 97 blocks, checksum {}";

Bytes packed_full(Maker& m) {
  return m.pack(plain_image(kFull, 1), plain_image(3000, 2));
}

const CheckCase kCases[] = {
    // pack pads the 5000-byte image to 20 whole blocks; the update then writes a 21st block from
    // past the end of the file.
    {"PackedBoth", [](Maker& m) { return m.pack(plain_image(5000, 3), plain_image(kFull, 4)); },
     "hardware 2: image at byte 32768, 5120 bytes, 21 blocks, checksum {}" + kShort256, kFullOther,
     0},
    // The other image's area runs on to 24832 through the erased gap before the hardware-2 image.
    {"PackedFullHw2", packed_full, kFullHw2, kFullOther, 0},
    {"PackedOtherOnly", [](Maker& m) { return m.pack({}, plain_image(1000, 5)); },
     "hardware 2: image at byte 32768, missing (the file ends at byte 1024), refused by the "
     "updater",
     "every other hardware: image at byte 0, 1024 bytes, 5 blocks, checksum {}" + kShort256, 0},
    {"PackedHw2Only", [](Maker& m) { return m.pack(plain_image(kFull, 6), {}); }, kFullHw2,
     "every other hardware: image at byte 0, 24832 bytes, blank (descrambles to 0xFF only), "
     "refused by the updater",
     0},
    // Images of erased bytes only: nothing to serve.
    {"PackedErasedImages", [](Maker& m) { return m.pack(Bytes(2000, 0xFF), Bytes(2000, 0xFF)); },
     "hardware 2: image at byte 32768, 2048 bytes, blank (descrambles to 0xFF only), refused by "
     "the updater",
     "every other hardware: image at byte 0, 24832 bytes, blank (descrambles to 0xFF only), "
     "refused by the updater",
     1},
    // A file that ends inside the first image, inside a block.
    {"EndsInsideTheFirstImage", [](Maker& m) { return m.scramble(plain_image(1000, 7)); },
     "hardware 2: image at byte 32768, missing (the file ends at byte 1000), refused by the "
     "updater",
     "every other hardware: image at byte 0, 1000 bytes, 4 blocks, checksum {}" + kShort24, 0},
    {"EndsBefore32768", [](Maker& m) { return m.cut(packed_full(m), 20000); },
     "hardware 2: image at byte 32768, missing (the file ends at byte 20000), refused by the "
     "updater",
     "every other hardware: image at byte 0, 20000 bytes, 79 blocks, checksum {}, short: the "
     "last 224 bytes written lie past the end of the file and reach the device as keystream "
     "bytes, not 0xFF",
     0},
    {"EndsAt32768", [](Maker& m) { return m.cut(packed_full(m), kHw2); },
     "hardware 2: image at byte 32768, missing (the file ends at byte 32768), refused by the "
     "updater",
     kFullOther, 0},
    {"EndsInsideTheHardware2Image", [](Maker& m) { return m.cut(packed_full(m), kHw2 + 1000); },
     "hardware 2: image at byte 32768, 1000 bytes, 4 blocks, checksum {}" + kShort24, kFullOther,
     0},
    {"Empty", [](Maker&) { return Bytes{}; },
     "hardware 2: image at byte 32768, missing (the file ends at byte 0), refused by the updater",
     "every other hardware: image at byte 0, missing (the file ends at byte 0), refused by the "
     "updater",
     1},
    // Bytes past each image's 97 blocks are never read.
    {"LongerThanBothImages", [](Maker& m) { return m.scramble(plain_image(70000, 8)); }, kFullHw2,
     kFullOther, 0},
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageCheck : public Scenario, public ::testing::WithParamInterface<CheckCase> {
 protected:
  // A fresh bench: another device, the descrambler at its start, the file shipped again.
  void fresh_bench(const Bytes& file) {
    TearDown();
    SetUp();
    ASSERT_TRUE(StartMidiClient());
    write_settings("KLT50 Programmer.ini", "fw.bin", "KLT50 Programmer");
    write_file("fw.bin", file);
  }
};

TEST_P(ImageCheck, SaysWhatTheUpdateDoesWithEachImage) {
  const CheckCase& c = GetParam();
  Maker maker(folder_);
  const Bytes file = c.make(maker);
  const ToolRun check = run_tool({"check", maker.write("fw.bin", file)});

  EXPECT_EQ(check.status, c.status) << check.err;
  EXPECT_EQ(check.err.empty(), c.status == 0) << check.err;
  if (c.status != 0) {
    EXPECT_NE(check.err.find("holds no firmware"), std::string::npos);
  }
  if (!maker.pack_summary.empty()) {
    EXPECT_EQ(maker.pack_summary, check.out) << "pack prints what check prints";
  }
  const std::vector<std::string> lines = lines_of(check.out);
  ASSERT_EQ(lines.size(), 2u) << check.out;

  const struct {
    std::uint8_t hardware;
    const std::string& line;
    const std::string& expected;
  } versions[] = {{kHardware2, lines[0], c.hw2}, {kOtherHardware, lines[1], c.other}};
  for (const auto& v : versions) {
    SCOPED_TRACE("hardware version " + std::to_string(v.hardware));
    fresh_bench(file);
    attach_device({.hardware_version = v.hardware});
    const bool updated = UpdateFirmware();
    const klt50::Klt50Device d = device();

    std::string expected = v.expected;
    const std::size_t mark = expected.find(kChecksumMark);
    if (mark == std::string::npos) {
      EXPECT_FALSE(updated);
      EXPECT_EQ(commands_sent(), std::vector<std::uint8_t>{0}) << "only the identity query";
      EXPECT_EQ(v.line, expected);
      continue;
    }
    ASSERT_TRUE(updated);
    ASSERT_TRUE(d.received_checksum().has_value());
    EXPECT_EQ(*d.received_checksum(), d.computed_checksum());
    expected.replace(mark, sizeof kChecksumMark - 1, hex32(d.computed_checksum()));
    EXPECT_EQ(v.line, expected);
    const std::string blocks = ", " + std::to_string(count_sent(CMD_WRITE_BLOCK)) + " blocks, ";
    EXPECT_NE(v.line.find(blocks), std::string::npos) << "blocks written: " << blocks;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageCheck, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
