// klt50-image: the files it writes must read back through the updater's descrambler.
#include "image_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "update/update.h"

namespace {

namespace fs = std::filesystem;
using image_tool::Bytes;

// The same seed always gives the same bytes; each byte is the low 8 bits of one generator output.
Bytes random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Descrambles the way the updater reads the file: one descrambler run from offset 0.
Bytes descramble(Bytes data) {
  // Reset first so the first byte is treated as offset 0, and again afterwards so the shared
  // descrambler state does not carry into later calls.
  ResetDecryptByte();
  for (auto& b : data) b = DecryptByte(b);
  ResetDecryptByte();
  return data;
}

// There is no bounds check here: callers must keep from + count within data, which the size
// assertions made before each use provide.
Bytes slice(const Bytes& data, std::size_t from, std::size_t count) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep apart the directories of different tests and of
    // concurrent runs; remove_all clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() /
           ("klt50_image_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Returns the full path so it can be handed straight to the tool.
  std::string write(const std::string& name, const Bytes& data) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path(name);
  }

  // A missing file reads as no bytes.
  Bytes read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs the tool's command line; keeps what it printed.
  int run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    // Fresh streams for each run, so out_ and err_ hold only this run's text.
    const int status = image_tool::RunImageTool(args, out, err);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  fs::path dir_;
  std::string out_;
  std::string err_;
};

TEST_F(ImageTool, ScrambleUsesTheUpdatersKeystreamAndTwiceRestoresTheFile) {
  // The input runs 1000 bytes past the hardware-2 offset, so the keystream is checked beyond the
  // first image as well.
  const Bytes plain = random_bytes(wire::kHw2ImageOffset + 1000, 1);
  const std::string in = write("plain.bin", plain);

  ASSERT_EQ(run({"scramble", in, path("once.bin")}), 0) << err_;
  const Bytes once = read("once.bin");
  EXPECT_NE(once, plain);
  // Descrambling from offset 0 must give back the input exactly.
  EXPECT_EQ(descramble(once), plain);

  ASSERT_EQ(run({"scramble", path("once.bin"), path("twice.bin")}), 0) << err_;
  // Scrambling the scrambled file gives back the plain one.
  EXPECT_EQ(read("twice.bin"), plain);

  // In place: the input is read whole before the output replaces it.
  ASSERT_EQ(run({"scramble", in, in}), 0) << err_;
  EXPECT_EQ(read("plain.bin"), once);
  // No .part file is left behind once the in-place write has finished.
  EXPECT_FALSE(fs::exists(path("plain.bin.part")));
}

TEST_F(ImageTool, PackPutsEachImageAtItsOffsetWithFillBetween) {
  const Bytes hw2 = random_bytes(5000, 2);
  const Bytes other = random_bytes(wire::kMaxImageSize, 3);
  const std::string hw2_path = write("hw2.bin", hw2);
  const std::string other_path = write("other.bin", other);
  // The hardware-2 image is padded with 0xFF to whole blocks: 5000 bytes take 20 blocks.
  const std::size_t hw2_padded = 20 * wire::kBlockSize;
  // 97 blocks make 24832 bytes, so a block is 256 bytes: 20 blocks are 5120 bytes, 120 of them
  // fill, and the file ends there.
  const std::size_t hw2_end = wire::kHw2ImageOffset + hw2_padded;

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::size_t length;
    std::size_t other_length;  // 0: no other-hardware image, fill from offset 0
    bool has_hw2;
  };
  // When there is a hardware-2 image the file ends after it, since it lies at the higher offset.
  // Without one, the file ends with the other image, whose 97 full blocks need no padding.
  const Case cases[] = {
      {"both", {"--hw2", hw2_path, "--other", other_path}, hw2_end, other.size(), true},
      {"both, other first",
       {"--other", other_path, "--hw2", hw2_path},
       hw2_end,
       other.size(),
       true},
      {"other only", {"--other", other_path}, other.size(), other.size(), false},
      {"hw2 only", {"--hw2", hw2_path}, hw2_end, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path("packed.bin"));
    ASSERT_EQ(run(args), 0) << err_;

    const Bytes file = descramble(read("packed.bin"));
    ASSERT_EQ(file.size(), c.length);
    // With other_length 0 both slices are empty and compare equal.
    EXPECT_EQ(slice(file, 0, c.other_length), slice(other, 0, c.other_length));
    if (c.has_hw2) {
      EXPECT_EQ(slice(file, wire::kHw2ImageOffset, hw2.size()), hw2);
      const std::size_t padding = hw2_padded - hw2.size();
      EXPECT_EQ(slice(file, wire::kHw2ImageOffset + hw2.size(), padding), Bytes(padding, 0xFF));
      // Only 0xFF between the end of the other image and the hardware-2 offset; in the hw2-only
      // case that is the whole first 32768 bytes.
      const std::size_t gap = wire::kHw2ImageOffset - c.other_length;
      EXPECT_EQ(slice(file, c.other_length, gap), Bytes(gap, 0xFF));
    }
  }
}

// A file never ends inside a block, and the tool says which hardware it serves, warning when a
// kind of hardware has no image (the updater would refuse the file for it).
TEST_F(ImageTool, PackPadsToWholeBlocksAndSaysWhatTheFileServes) {
  const std::string short_image = write("short.bin", random_bytes(1000, 4));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::size_t length;
    const char* serves;
    bool warns_hw2;
    bool warns_other;
  };
  // The 1000-byte image is padded to 4 blocks, 1024 bytes, and for hardware 2 it is placed at
  // 32768.
  const Case cases[] = {
      {"both",
       {"--hw2", short_image, "--other", short_image},
       32768 + 1024,
       "hardware version 2 and every other hardware version",
       false,
       false},
      {"other only", {"--other", short_image}, 1024, "every hardware version but 2", true, false},
      {"hw2 only", {"--hw2", short_image}, 32768 + 1024, "hardware version 2 only", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.clear();
    err_.clear();
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path("packed.bin"));
    ASSERT_EQ(run(args), 0) << err_;
    const Bytes file = descramble(read("packed.bin"));
    EXPECT_EQ(file.size(), c.length);
    // Whatever the image size, the file length is a whole number of blocks.
    EXPECT_EQ(file.size() % wire::kBlockSize, 0u);
    EXPECT_NE(out_.find(std::string("serves ") + c.serves), std::string::npos) << out_;
    // Each warning must appear exactly when that hardware has no image; an extra warning fails
    // just as a missing one does.
    EXPECT_EQ(err_.find("warning: no image for hardware version 2") != std::string::npos,
              c.warns_hw2)
        << err_;
    EXPECT_EQ(err_.find("warning: no image for hardware other than version 2") != std::string::npos,
              c.warns_other)
        << err_;
  }
}

TEST_F(ImageTool, ImagesHoldAtMost97Blocks) {
  // 24832 bytes, exactly 97 blocks, is accepted; one byte more is refused.
  const std::string fits = write("fits.bin", Bytes(wire::kMaxImageSize, 0x11));
  const std::string too_big = write("too_big.bin", Bytes(wire::kMaxImageSize + 1, 0x22));

  EXPECT_EQ(run({"pack", "--hw2", fits, "--other", fits, path("ok.bin")}), 0) << err_;
  EXPECT_EQ(err_, "");

  for (const char* option : {"--hw2", "--other"}) {
    SCOPED_TRACE(option);
    // Refused for either option with status 1, the file name and both sizes in the message, and no
    // output file created.
    EXPECT_EQ(run({"pack", option, too_big, path("refused.bin")}), 1);
    EXPECT_NE(err_.find("too_big.bin"), std::string::npos) << err_;
    EXPECT_NE(err_.find("24833 bytes"), std::string::npos) << err_;
    EXPECT_NE(err_.find("at most 24832 bytes"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(path("refused.bin")));
  }
}

TEST_F(ImageTool, ReportsFilesItCannotReadOrWrite) {
  const std::string image = write("image.bin", Bytes(300, 0x33));
  const std::string empty = write("empty.bin", {});
  const std::string missing = path("missing.bin");
  const std::string no_dir = path("no/such/dir/out.bin");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"scramble, missing input",
       {"scramble", missing, path("out.bin")},
       "cannot read '" + missing + "': No such file or directory"},
      {"pack, missing image",
       {"pack", "--other", image, "--hw2", missing, path("out.bin")},
       "cannot read '" + missing + "': No such file or directory"},
      {"pack, input is a directory",
       {"pack", "--other", dir_.string(), path("out.bin")},
       "cannot read '" + dir_.string() + "'"},
      {"pack, empty image", {"pack", "--hw2", empty, path("out.bin")}, "is empty"},
      {"check, missing file",
       {"check", missing},
       "cannot read '" + missing + "': No such file or directory"},
      {"check, a directory", {"check", dir_.string()}, "cannot read '" + dir_.string() + "'"},
      {"scramble, unwritable output",
       {"scramble", image, no_dir},
       "cannot write '" + no_dir + "': No such file or directory"},
      {"pack, unwritable output", {"pack", "--other", image, no_dir}, "cannot write '" + no_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.args), 1);
    // rfind from 0 matches only at position 0, so every message must begin with the tool's name.
    EXPECT_EQ(err_.rfind("klt50-image: ", 0), 0u) << err_;
    // For the directory cases only the quoted path is matched, not the reason text that follows
    // it.
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_EQ(out_, "");
    // Checked in every case: a failing run leaves no file at out.bin.
    EXPECT_FALSE(fs::exists(path("out.bin")));
  }
}

TEST_F(ImageTool, BadUsageShowsTheUsageAndFails) {
  const std::string image = write("image.bin", Bytes(16, 0x44));
  // Each list breaks the usage in one way: no command, an unknown command, too few or too many
  // paths, a repeated option, an option with no file after it, or an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"unpack", image, path("out.bin")},
      {"scramble", image},
      {"scramble", image, path("out.bin"), path("extra.bin")},
      {"pack", path("out.bin")},
      {"pack", "--other", image},
      {"pack", "--other", image, "--other", image, path("out.bin")},
      {"pack", path("out.bin"), "--hw2"},
      {"pack", "--hw2", image, "--force", path("out.bin")},
      {"pack", "--hw2", image, path("out.bin"), path("extra.bin")},
      {"check"},
      {"check", image, image},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run(args), 1);
    EXPECT_NE(err_.find("Usage: klt50-image"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(path("out.bin")));
  }
}

TEST_F(ImageTool, HelpPrintsTheUsageAndSucceeds) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"pack", "--help"}}) {
    // Help goes to standard output with status 0, also when it follows a command name, and nothing
    // goes to standard error.
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(out_.rfind("Usage: klt50-image", 0), 0u) << out_;
    EXPECT_EQ(err_, "");
  }
}

}  // namespace
