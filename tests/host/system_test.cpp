// What the layers above ask of the operating system (host/system.h), on each system: files by UTF-8
// paths, read and written as the bytes they hold; paths; the wake signal; the terminal's input.
#include "host/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/platform/temp_dir.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cwchar>

#include "host/system_windows.h"
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A path's UTF-8 bytes, as the program holds paths.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string read_all(std::FILE* file) {
  std::string text;
  char chunk[256];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    text.append(chunk, got);
  return text;
}

// Bytes that a file read or written in text mode would change: an end-of-file byte, CR LF, a lone
// LF and CR, NUL, and a last byte of 0x1A.
const std::string kAwkwardBytes("\x1A\r\n\n\r\0\x1A\r\n\x1A", 10);

TEST(SystemFiles, AreWrittenAndReadAsTheBytesTheyHoldUnderANameOfAnyCharacters) {
  TempDir dir;
  // French, Japanese and a character beyond the 16-bit plane.
  const std::string name =
      "Fran\xC3\xA7"
      "ais \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB9.bin";
  const std::string path = utf8(dir.path() / from_utf8(name));

  std::FILE* out = host::open_file(path.c_str(), true);
  ASSERT_NE(out, nullptr) << std::strerror(errno);
  ASSERT_EQ(std::fwrite(kAwkwardBytes.data(), 1, kAwkwardBytes.size(), out), kAwkwardBytes.size());
  std::fclose(out);

  EXPECT_TRUE(fs::exists(dir.path() / from_utf8(name))) << "the name on disk is the one given";
  EXPECT_TRUE(host::file_exists(path.c_str()));
  std::ifstream check(dir.path() / from_utf8(name), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(check), {}), kAwkwardBytes);

  std::FILE* in = host::open_file(path.c_str(), false);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(in), kAwkwardBytes);
  std::fclose(in);

  const host::RegularFile regular = host::open_regular_file(path.c_str());
  ASSERT_NE(regular.file, nullptr);
  EXPECT_EQ(host::file_size(regular.file), static_cast<std::int64_t>(kAwkwardBytes.size()));
  EXPECT_EQ(read_all(regular.file), kAwkwardBytes);
  std::fclose(regular.file);
}

TEST(SystemFiles, OnlyARegularFileIsOpenedAndAMissingOneSaysWhy) {
  TempDir dir;
  const host::RegularFile folder = host::open_regular_file(utf8(dir.path()).c_str());
  EXPECT_EQ(folder.file, nullptr);
  EXPECT_FALSE(folder.regular);

  const std::string missing = utf8(dir.path() / "missing.bin");
  const host::RegularFile none = host::open_regular_file(missing.c_str());
  EXPECT_EQ(none.file, nullptr);
  EXPECT_TRUE(none.regular);
  EXPECT_EQ(none.error, ENOENT);
  EXPECT_FALSE(host::file_exists(missing.c_str()));
  EXPECT_EQ(host::open_file(missing.c_str(), false), nullptr);
}

// Windows' own rename fails onto a file that exists; the image tool writes through a temporary file
// and moves it over the old one.
TEST(SystemFiles, AFileIsMovedOverOneThatExistsAndRemoved) {
  TempDir dir;
  const std::string from = dir.write("new.bin.part", "new");
  const std::string to_utf8 = utf8(dir.path() / from_utf8("\xC3\xA9t\xC3\xA9.bin"));
  std::FILE* old = host::open_file(to_utf8.c_str(), true);
  ASSERT_NE(old, nullptr);
  std::fputs("old contents", old);
  std::fclose(old);
  ASSERT_TRUE(host::replace_file(utf8(fs::path(from)).c_str(), to_utf8.c_str()))
      << std::strerror(errno);
  EXPECT_FALSE(fs::exists(from));
  std::ifstream moved(dir.path() / from_utf8("\xC3\xA9t\xC3\xA9.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "new");
  moved.close();
  EXPECT_TRUE(host::remove_file(to_utf8.c_str()));
  EXPECT_FALSE(host::file_exists(to_utf8.c_str()));
  EXPECT_FALSE(host::remove_file(to_utf8.c_str()));
}

TEST(SystemPaths, SeparatorsAndAbsolutePathsAreTheSystems) {
  const bool windows = host::is_path_separator('\\');
  EXPECT_TRUE(host::is_path_separator('/'));
  EXPECT_FALSE(host::is_path_separator(':'));
  EXPECT_EQ(host::preferred_separator(), windows ? '\\' : '/');
  const struct {
    const char* path;
    bool on_linux;
    bool on_windows;
  } cases[] = {
      {"/opt/klt50", true, true}, {"relative/name", false, false}, {"", false, false},
      {"\\folder", false, true},  {"C:\\KLT50", false, true},      {"c:/KLT50", false, true},
      {"D:name", false, true},    {"1:name", false, false},        {".\\name", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host::is_absolute_path(c.path), windows ? c.on_windows : c.on_linux);
  }
}

// The running program's own file: this test program, named as the system names it.
TEST(SystemProcess, TheProgramsFileAndName) {
  const std::string file = host::program_file();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(host::is_absolute_path(file)) << file;
  EXPECT_TRUE(host::file_exists(file.c_str())) << file;
  EXPECT_EQ(from_utf8(file).stem().string(), "host_tests");
  EXPECT_EQ(host::program_name(), "host_tests");
}

#ifdef _WIN32
// The program's path as GetModuleFileNameW writes it: into a buffer of the caller's size, cut to
// fit (with its NUL) when it does not, its length returned as the buffer's size then. A name of
// any length Windows has is read whole; the buffer grows no further than the longest of them.
TEST(SystemProcess, ANameWrittenIntoABufferIsReadWholeAndTheBufferStaysBounded) {
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{259}, std::size_t{260}, std::size_t{16640}, std::size_t{20000},
        std::size_t{32767}, std::size_t{32768}, std::size_t{1} << 20}) {
    SCOPED_TRACE(length);
    std::wstring name(length, L'a');
    name.front() = L'\u00E9';  // beyond ASCII: the name reaches us as UTF-8
    std::size_t largest = 0;
    const std::string read = host::read_sized_name([&](wchar_t* buffer, std::size_t size) {
      largest = std::max(largest, size);
      if (size > host::kLongestWindowsPath) {
        ADD_FAILURE() << "a buffer of " << size << " characters";
        return std::size_t{0};
      }
      const std::size_t written = std::min(length, size - 1);
      std::wmemcpy(buffer, name.data(), written);
      buffer[written] = L'\0';
      return length < size ? length : size;
    });
    EXPECT_LE(largest, host::kLongestWindowsPath);
    if (length < host::kLongestWindowsPath) {
      EXPECT_EQ(read, "\xC3\xA9" + std::string(length - 1, 'a'));
    } else {
      EXPECT_EQ(read, "") << "a name that no buffer holds is none";
    }
  }
  EXPECT_EQ(host::read_sized_name([](wchar_t*, std::size_t) { return std::size_t{0}; }), "")
      << "a failure";
}
#endif

TEST(SystemWakeSignal, APostBeforeTheWaitEndsItAndAWaitTakesEveryPost) {
  host::WakeSignal signal;
  EXPECT_FALSE(signal.wait(0));
  signal.post();
  signal.post();
  EXPECT_TRUE(signal.wait(0));
  EXPECT_FALSE(signal.wait(0)) << "both posts were taken";
  std::thread poster([&signal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    signal.post();
  });
  EXPECT_TRUE(signal.wait(60000));
  poster.join();
}

// The terminal interface's input: a file can always be read; a pipe once it holds bytes or its
// writer has gone; a wake from another thread ends a wait.
TEST(SystemInputWatch, ReadyForAFileAPipeWithBytesAndEndsWhenWoken) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("y\n", file);
  std::fflush(file);
  std::rewind(file);
  {
    host::InputWatch watch(file);
    EXPECT_EQ(watch.wait(0), host::InputWatch::Ready::kInput);
    char bytes[8] = {};
    EXPECT_EQ(watch.read(bytes, sizeof bytes), 2);
    EXPECT_EQ(std::string(bytes, 2), "y\n");
  }
  std::fclose(file);

  int ends[2] = {-1, -1};
#ifdef _WIN32
  constexpr unsigned kPipeBytes = 4096;
  ASSERT_EQ(::_pipe(ends, kPipeBytes, _O_BINARY), 0);
  std::FILE* pipe_in = ::_fdopen(ends[0], "r");
  const auto write_end = [&](const char* text) { return ::_write(ends[1], text, 2) == 2; };
  const auto close_end = [&] { ::_close(ends[1]); };
#else
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* pipe_in = ::fdopen(ends[0], "r");
  const auto write_end = [&](const char* text) { return ::write(ends[1], text, 2) == 2; };
  const auto close_end = [&] { ::close(ends[1]); };
#endif
  ASSERT_NE(pipe_in, nullptr);
  host::InputWatch watch(pipe_in);
  EXPECT_EQ(watch.wait(20), host::InputWatch::Ready::kTimeout);
  watch.wake();
  EXPECT_EQ(watch.wait(60000), host::InputWatch::Ready::kWoken) << "a wake before the wait";
  std::thread waker([&watch] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.wake();
  });
  EXPECT_EQ(watch.wait(60000), host::InputWatch::Ready::kWoken);
  waker.join();
  ASSERT_TRUE(write_end("n\n"));
  EXPECT_EQ(watch.wait(60000), host::InputWatch::Ready::kInput);
  char bytes[8] = {};
  EXPECT_EQ(watch.read(bytes, sizeof bytes), 2);
  close_end();
  EXPECT_EQ(watch.wait(60000), host::InputWatch::Ready::kInput) << "the end can be read";
  EXPECT_EQ(watch.read(bytes, sizeof bytes), 0);
  std::fclose(pipe_in);
}

}  // namespace
