/*
 * Implements the klt50-image command line. RunImageTool parses the arguments and dispatches to
 * ScrambleFile, PackFile or CheckFile, which read through read_file, transform the bytes with
 * ScrambleBytes and LayOutImages, and write through write_file. The descrambler behind
 * ScrambleBytes is one global shift register, so each scramble resets it and starts from file
 * offset 0. Failures travel as a one-line string in `error`, which RunImageTool prints after the
 * program name before returning status 1.
 */
#include "image_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <system_error>
#include <utility>

#include "host/system.h"
#include "protocol/wire.h"
#include "update/update.h"

namespace image_tool {
namespace {

constexpr const char* kProgram = "klt50-image";
constexpr std::uint8_t kFill = 0xFF;  // erased flash: what a short image is completed with
constexpr std::size_t kReadChunk = 4096;

// The offsets and sizes in this text are written out literally rather than taken from
// protocol/wire.h.
const char kUsage[] =
    "Usage: klt50-image scramble IN OUT\n"
    "       klt50-image pack [--hw2 FILE] [--other FILE] OUT\n"
    "       klt50-image check FILE\n"
    "       klt50-image --help\n"
    "\n"
    "scramble  XOR IN with the image keystream from offset 0 and write the result to OUT.\n"
    "          The same operation scrambles a plain file and descrambles a scrambled one.\n"
    "pack      Write a scrambled image file from plain images: the image for hardware\n"
    "          version 2 (--hw2) at offset 32768, the image for every other version\n"
    "          (--other) at offset 0, the space between filled with 0xFF. Each image holds\n"
    "          at most 24832 bytes (97 blocks of 256) and is padded with 0xFF to whole\n"
    "          blocks, so the file never ends inside a block. At least one image is needed;\n"
    "          with --other alone the file is just that image. Says which hardware the file\n"
    "          serves, and warns when it has no image for one kind: the updater refuses\n"
    "          such a file for that hardware. Then prints what check prints for it.\n"
    "check     Say what FILE serves, one line for each kind of hardware: where its image\n"
    "          begins, its length in bytes and in the blocks the update writes, and the\n"
    "          checksum the device receives; or that it is blank (descrambles to 0xFF only)\n"
    "          or missing, and so refused by the updater; or that it is short (the update\n"
    "          writes bytes from past the end of the file, which reach the device as\n"
    "          keystream bytes). Exit status 0 when FILE serves some hardware, 1 otherwise.\n";

// Lets unique_ptr close the stream on every return path of read_file; fclose's result is ignored
// here.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

// Turns an errno value into its text through the generic error category.
std::string reason(int err) {
  return std::generic_category().message(err);
}

// Reads the whole file, or its first `limit` bytes.
bool read_file(const std::string& path, Bytes& data, std::string& error,
               std::size_t limit = SIZE_MAX) {
  // errno is cleared first, so the reason given reflects this open and not some earlier call.
  errno = 0;
  File f(host::open_file(path.c_str(), false));
  if (!f) {
    error = "cannot read " + quoted(path) + ": " + reason(errno);
    return false;
  }
  data.clear();
  std::uint8_t chunk[kReadChunk];
  // Each read asks for at most what is left below `limit`, so the data never exceeds it; with the
  // default limit the loop ends only on a short read, at end of file or on an error.
  while (data.size() < limit) {
    const std::size_t want = std::min(sizeof chunk, limit - data.size());
    const std::size_t got = std::fread(chunk, 1, want, f.get());
    data.insert(data.end(), chunk, chunk + got);
    if (got < want) break;
  }
  // A short read is either end of file or an error; ferror tells them apart.
  if (std::ferror(f.get())) {
    error = "cannot read " + quoted(path) + ": " + reason(errno);
    return false;
  }
  return true;
}

// Writes through a temporary file beside `path` and moves it into place (over a file that is there,
// on every system), so that a failed write leaves no half-written image behind and IN may equal
// OUT.
bool write_file(const std::string& path, const Bytes& data, std::string& error) {
  // The temporary name is the output path with ".part" appended, so it sits in the same directory
  // as the output.
  const std::string temp = path + ".part";
  errno = 0;
  std::FILE* raw = host::open_file(temp.c_str(), true);
  if (raw == nullptr) {
    error = "cannot write " + quoted(path) + ": " + reason(errno);
    return false;
  }
  bool failed = false;
  int err = 0;
  // Keeps the errno of the first failing step only; EIO stands in when that step left errno at 0,
  // so the message never reads as success.
  const auto fail = [&] {
    if (!failed) err = errno != 0 ? errno : EIO;
    failed = true;
  };
  if (std::fwrite(data.data(), 1, data.size(), raw) != data.size()) fail();
  // The stream is closed even after a failed fwrite, so it is always released; a failing close
  // (e.g. its final flush) also counts as failure.
  if (std::fclose(raw) != 0) fail();
  // The move into place happens only when both the write and the close succeeded.
  if (!failed && !host::replace_file(temp.c_str(), path.c_str())) fail();
  if (failed) {
    // On any failure the temporary file is removed and the output path is not touched.
    host::remove_file(temp.c_str());
    error = "cannot write " + quoted(path) + ": " + reason(err);
    return false;
  }
  return true;
}

// An empty image is refused, as is one longer than wire::kMaxImageSize, since the update reads no
// further; by the usage text's figures a 24833-byte file is refused.
bool read_image(const std::string& path, const char* what, Bytes& data, std::string& error) {
  if (!read_file(path, data, error)) return false;
  if (data.empty()) {
    error = std::string(what) + " image " + quoted(path) + " is empty";
    return false;
  }
  if (data.size() > wire::kMaxImageSize) {
    error = std::string(what) + " image " + quoted(path) + " is " + std::to_string(data.size()) +
            " bytes; an image holds at most " + std::to_string(wire::kMaxImageSize) + " bytes (" +
            std::to_string(wire::kImageBlocks) + " blocks of " + std::to_string(wire::kBlockSize) +
            ")";
    return false;
  }
  return true;
}

// Prints the message and then the whole usage text on `err`; the 1 is returned as the exit status.
int usage_error(const std::string& message, std::ostream& err) {
  err << kProgram << ": " << message << "\n" << kUsage;
  return 1;
}

}  // namespace

void ScrambleBytes(Bytes& data) {
  // DecryptByte carries its shift-register state across calls; without this reset a second call
  // would continue the keystream where the previous one stopped. Applying ScrambleBytes twice
  // gives back the original bytes.
  ResetDecryptByte();
  for (auto& b : data) b = DecryptByte(b);
}

Bytes LayOutImages(const Bytes* hw2, const Bytes* other) {
  // Each image takes whole blocks: the update reads the file a block at a time, and a block the
  // file ended in would reach the device as keystream bytes, not as erased flash.
  const auto whole_blocks = [](std::size_t length) {
    // Rounds up to whole blocks: with 256-byte blocks, 300 becomes (300 + 255) / 256 * 256 = 512,
    // and 512 stays 512.
    return (length + wire::kBlockSize - 1) / wire::kBlockSize * wire::kBlockSize;
  };
  Bytes file;
  if (hw2 != nullptr) {
    // The hardware-2 image is placed first, so the file already reaches past its offset, with
    // everything outside the copied bytes set to 0xFF.
    file.assign(wire::kHw2ImageOffset + whole_blocks(hw2->size()), kFill);
    std::copy(hw2->begin(), hw2->end(), file.begin() + wire::kHw2ImageOffset);
  }
  if (other != nullptr) {
    // The file grows only when it is shorter than the other image's padded length, i.e. when there
    // is no hardware-2 image; otherwise its bytes overwrite the fill at the start.
    if (file.size() < whole_blocks(other->size())) file.resize(whole_blocks(other->size()), kFill);
    std::copy(other->begin(), other->end(), file.begin());
  }
  return file;
}

bool ScrambleFile(const std::string& in, const std::string& out, std::string& error) {
  Bytes data;
  if (!read_file(in, data, error)) return false;
  ScrambleBytes(data);
  // The whole input is read before the output is written, so IN and OUT may name the same file.
  return write_file(out, data, error);
}

bool PackFile(const std::optional<std::string>& hw2, const std::optional<std::string>& other,
              const std::string& out, std::string& error, Bytes* written) {
  // RunImageTool checks this too, but PackFile is public and keeps the check for direct callers.
  if (!hw2 && !other) {
    error = "no image given: pack needs --hw2, --other or both";
    return false;
  }
  Bytes hw2_image;
  Bytes other_image;
  if (hw2 && !read_image(*hw2, "hardware-2", hw2_image, error)) return false;
  if (other && !read_image(*other, "other-hardware", other_image, error)) return false;
  Bytes file = LayOutImages(hw2 ? &hw2_image : nullptr, other ? &other_image : nullptr);
  // The whole laid-out file is scrambled from offset 0, so each image gets the keystream at its
  // own file offset. DeviceChecksum and ImageIsBlank assume this when they start their keystreams
  // at the image's offset.
  ScrambleBytes(file);
  if (!write_file(out, file, error)) return false;
  // Receives the scrambled bytes, which is what PrintSummary expects.
  if (written != nullptr) *written = std::move(file);
  return true;
}

bool CheckFile(const std::string& path, std::ostream& out, bool& serves, std::string& error) {
  Bytes file;
  // Nothing past kReadableLength is read, since an update reads no further; file_length in the
  // summary is then at most that.
  if (!read_file(path, file, error, kReadableLength)) return false;
  serves = PrintSummary(file, out);
  return true;
}

int RunImageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // --help or -h anywhere on the line takes precedence, even over arguments that would otherwise
  // be errors.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    }
  }
  if (args.empty()) return usage_error("no command given", err);

  const std::string& command = args[0];
  std::string error;
  if (command == "scramble") {
    if (args.size() != 3) return usage_error("scramble takes IN and OUT", err);
    if (!ScrambleFile(args[1], args[2], error)) {
      err << kProgram << ": " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "pack") {
    std::optional<std::string> hw2;
    std::optional<std::string> other;
    std::optional<std::string> output;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg == "--hw2" || arg == "--other") {
        // `slot` refers to the optional chosen by the flag; giving the same flag twice is refused.
        std::optional<std::string>& slot = arg == "--hw2" ? hw2 : other;
        if (slot) return usage_error(arg + " given twice", err);
        if (i + 1 >= args.size()) return usage_error(arg + " needs a file", err);
        slot = args[++i];
      } else if (arg.size() > 1 && arg[0] == '-') {
        return usage_error("unknown option " + quoted(arg), err);
      } else if (output) {
        return usage_error("pack takes one OUT file", err);
      } else {
        output = arg;
      }
    }
    if (!output) return usage_error("pack needs an OUT file", err);
    // Both the output and at least one image are checked before any file is read.
    if (!hw2 && !other) return usage_error("pack needs --hw2, --other or both", err);
    Bytes written;
    if (!PackFile(hw2, other, *output, error, &written)) {
      err << kProgram << ": " << error << "\n";
      return 1;
    }
    out << kProgram << ": " << quoted(*output) << " serves "
        << (hw2 && other ? "hardware version 2 and every other hardware version"
            : hw2        ? "hardware version 2 only"
                         : "every hardware version but 2")
        << "\n";
    // The return value is ignored: pack exits 0 once the file is written. With --hw2 alone, the
    // area at offset 0 is fill, which the summary reports as blank.
    PrintSummary(written, out);
    if (!hw2) {
      err << kProgram << ": warning: no image for hardware version 2 (--hw2): the updater refuses "
          << quoted(*output) << " for such a device\n";
    }
    if (!other) {
      err << kProgram << ": warning: no image for hardware other than version 2 (--other): "
          << "the updater refuses " << quoted(*output) << " for such a device\n";
    }
    return 0;
  }
  if (command == "check") {
    if (args.size() != 2) return usage_error("check takes one FILE", err);
    bool serves = false;
    if (!CheckFile(args[1], out, serves, error)) {
      err << kProgram << ": " << error << "\n";
      return 1;
    }
    // The summary lines have already gone to `out`; check returns 1 both for an unreadable file
    // and for one that serves no hardware.
    if (!serves) {
      err << kProgram << ": " << quoted(args[1])
          << " holds no firmware: the updater refuses it for every hardware version\n";
      return 1;
    }
    return 0;
  }
  return usage_error("unknown command " + quoted(command), err);
}

}  // namespace image_tool
