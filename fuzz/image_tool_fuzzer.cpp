// klt50-image's readers: RunImageTool on files written from the input, with `scramble` and
// `pack` and, for the command line itself, arguments the input picks from the tool's words. A
// scrambled file descrambles to the input; a packed file, descrambled, holds each image at its
// offset padded with 0xFF to whole blocks, and `check` finds it serving some hardware exactly when
// an image that is not all 0xFF went in; an image that is empty or too long is refused with a
// reason and leaves no output; the status is 0 or 1 and says the same as the output.
//
// Input: a mode byte (0: scramble, 1: pack, 2: a command line), a flags byte (pack: 1 the hw2
// image is given, 2 the other image is given), two lengths (2 bytes each: with the top bit set,
// the rest modulo 26000, a little more than the largest image; otherwise modulo 1100), then the
// bytes the files are made of, repeated to those lengths (the first file takes its bytes from the
// front, the second from the back). A command line takes, after the mode byte, the number of words
// and each word's choice (a byte each), then the two lengths and the bytes.
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image_tool.h"
#include "protocol/wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLengthRange = 26000;
constexpr std::size_t kSmallLengthRange = 1100;
constexpr std::uint8_t kFill = 0xFF;

enum Mode : std::uint8_t { kScramble, kPack, kCommandLine, kModes };
enum PackFlags : std::uint8_t { kGiveHw2 = 1, kGiveOther = 2 };

struct Paths {
  std::string hw2 = fuzz::scratch_folder() + "/hw2.bin";
  std::string other = fuzz::scratch_folder() + "/other.bin";
  std::string out = fuzz::scratch_folder() + "/out.bin";
  std::string missing = fuzz::scratch_folder() + "/missing.bin";
};

// The image keystream from file offset 0, once: descrambling in the checks is then an XOR.
Bytes descrambled(Bytes file) {
  static const Bytes keystream = [] {
    Bytes zeros(2 * wire::kHw2ImageOffset, 0);
    image_tool::ScrambleBytes(zeros);
    return zeros;
  }();
  FUZZ_CHECK(file.size() <= keystream.size());
  for (std::size_t i = 0; i < file.size(); ++i) file[i] ^= keystream[i];
  return file;
}

int run(const std::vector<std::string>& args, std::string& errors) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = image_tool::RunImageTool(args, out, err);
  FUZZ_CHECK(status == 0 || status == 1);
  errors = err.str();
  // A failure always says why, on one line that names the tool.
  if (status != 0) FUZZ_CHECK(errors.rfind("klt50-image: ", 0) == 0);
  return status;
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::size_t whole_blocks(std::size_t length) {
  return (length + wire::kBlockSize - 1) / wire::kBlockSize * wire::kBlockSize;
}

bool image_fits(const Bytes& image) {
  return !image.empty() && image.size() <= wire::kMaxImageSize;
}

// `image` at `offset` in `plain`, then 0xFF to its whole blocks.
void check_laid_out(const Bytes& plain, std::size_t offset, const Bytes& image) {
  FUZZ_CHECK(plain.size() >= offset + whole_blocks(image.size()));
  FUZZ_CHECK(std::equal(image.begin(), image.end(), plain.begin() + offset));
  const auto padding_end = plain.begin() + offset + whole_blocks(image.size());
  FUZZ_CHECK(std::all_of(plain.begin() + offset + image.size(), padding_end,
                         [](std::uint8_t b) { return b == kFill; }));
}

// A file length: up to a little more than the largest image when the top bit is set, and small
// otherwise, so that most runs stay quick.
std::size_t length(std::uint16_t word) {
  return (word & 0x8000) != 0 ? (word & 0x7FFF) % kLengthRange : word % kSmallLengthRange;
}

// `length` bytes: `source` repeated, forwards or from its end backwards; zeros when it is empty.
Bytes repeated(const Bytes& source, std::size_t length, bool backwards) {
  Bytes out(length, 0);
  if (source.empty()) return out;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = i % source.size();
    out[i] = source[backwards ? source.size() - 1 - at : at];
  }
  return out;
}

// The two files' contents from the input: their lengths, then the bytes they are made of.
std::pair<Bytes, Bytes> read_files(fuzz::Reader& in) {
  const std::size_t first = length(in.u16());
  const std::size_t second = length(in.u16());
  const Bytes source = in.rest();
  return {repeated(source, first, false), repeated(source, second, true)};
}

void scramble(const Paths& paths, const Bytes& input) {
  FUZZ_CHECK(fuzz::write_file(paths.other, input));
  std::string errors;
  FUZZ_CHECK(run({"scramble", paths.other, paths.out}, errors) == 0);
  FUZZ_CHECK(descrambled(fuzz::read_file(paths.out)) == input);
  // In place, the same file as input and output: scrambling twice gives the input back.
  FUZZ_CHECK(run({"scramble", paths.out, paths.out}, errors) == 0);
  FUZZ_CHECK(fuzz::read_file(paths.out) == input);
}

void pack(const Paths& paths, std::uint8_t flags, const Bytes& hw2, const Bytes& other) {
  const bool give_hw2 = (flags & kGiveHw2) != 0;
  const bool give_other = (flags & kGiveOther) != 0;
  if (give_hw2) FUZZ_CHECK(fuzz::write_file(paths.hw2, hw2));
  if (give_other) FUZZ_CHECK(fuzz::write_file(paths.other, other));
  std::vector<std::string> args{"pack"};
  if (give_hw2) args.insert(args.end(), {"--hw2", paths.hw2});
  if (give_other) args.insert(args.end(), {"--other", paths.other});
  args.push_back(paths.out);

  std::string errors;
  const int status = run(args, errors);
  const bool good = (give_hw2 || give_other) && (!give_hw2 || image_fits(hw2)) &&
                    (!give_other || image_fits(other));
  FUZZ_CHECK((status == 0) == good);
  if (!good) {
    FUZZ_CHECK(!exists(paths.out));
    FUZZ_CHECK(!exists(paths.out + ".part"));
    return;
  }
  const Bytes plain = descrambled(fuzz::read_file(paths.out));
  FUZZ_CHECK(plain.size() % wire::kBlockSize == 0);
  if (give_hw2) check_laid_out(plain, wire::kHw2ImageOffset, hw2);
  if (give_other) check_laid_out(plain, 0, other);
  if (give_hw2 && give_other) {
    // Between the two images: erased bytes only.
    FUZZ_CHECK(std::all_of(plain.begin() + static_cast<long>(whole_blocks(other.size())),
                           plain.begin() + wire::kHw2ImageOffset,
                           [](std::uint8_t b) { return b == kFill; }));
  }
  if (!give_hw2) FUZZ_CHECK(plain.size() == whole_blocks(other.size()));

  const auto erased = [](const Bytes& image) {
    return std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == kFill; });
  };
  const bool serves = (give_hw2 && !erased(hw2)) || (give_other && !erased(other));
  FUZZ_CHECK((run({"check", paths.out}, errors) == 0) == serves);
}

void command_line(const Paths& paths, fuzz::Reader& in) {
  const std::vector<std::string> words = {
      "scramble", "pack",      "check",   "--hw2",       "--other",
      "--help",   "-h",        "-",       "--",          "--bogus",
      paths.hw2,  paths.other, paths.out, paths.missing, fuzz::scratch_folder(),
      ""};
  const std::size_t count = in.byte() % 8;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < count; ++i) args.push_back(words[in.byte() % words.size()]);
  const auto [first, second] = read_files(in);
  FUZZ_CHECK(fuzz::write_file(paths.hw2, first));
  FUZZ_CHECK(fuzz::write_file(paths.other, second));
  std::string errors;
  run(args, errors);
}

}  // namespace

// The command line may name files by relative paths ("pack", "--"): they are made in the scratch
// folder, which becomes the working folder (libFuzzer's own paths are absolute; scripts/fuzz
// gives them so).
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FUZZ_CHECK(chdir(fuzz::scratch_folder().c_str()) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Paths paths;
  std::remove(paths.out.c_str());
  fuzz::Reader in(data, size);
  const std::uint8_t mode = in.byte() % kModes;
  if (mode == kCommandLine) {
    command_line(paths, in);
    return 0;
  }
  const std::uint8_t flags = in.byte();
  const auto [first, second] = read_files(in);
  if (mode == kScramble) {
    scramble(paths, first);
  } else {
    pack(paths, flags, first, second);
  }
  return 0;
}
