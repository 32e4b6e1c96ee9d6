// Fixed text buffers: cut, report the cut, and never write past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/maclib.h"

namespace {

constexpr char kCanary = '#';
// 32 bytes is more than any size the cases pass (8 at most), so the canary bytes past the size can
// be checked.
constexpr std::size_t kRoom = 32;

// A buffer of kRoom bytes of which the functions are told about `size`; the rest must stay intact.
struct GuardedBuffer {
  char bytes[kRoom];
  GuardedBuffer() { std::memset(bytes, kCanary, sizeof bytes); }
  // True when every byte from `from` to the end still holds the canary, meaning nothing was
  // written at or past that index.
  bool untouched_from(std::size_t from) const {
    for (std::size_t i = from; i < kRoom; ++i) {
      if (bytes[i] != kCanary) return false;
    }
    return true;
  }
};

struct CopyCase {
  const char* text;
  std::size_t size;
  const char* expected;
  bool complete;
};

// At most size - 1 bytes are copied and then terminated. The call returns true only when the whole
// text fit. "abcdefg" into 8 fits with its terminator, while "abcdefgh" loses its last byte and
// returns false.
TEST(CopyText, CutsToTheBufferAndReportsTheCut) {
  const CopyCase cases[] = {
      {"abc", 8, "abc", true},
      {"abcdefg", 8, "abcdefg", true},
      {"abcdefgh", 8, "abcdefg", false},
      {"abcdefghijkl", 8, "abcdefg", false},
      {"", 1, "", true},
      {"a", 1, "", false},
      {"", 8, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.size));
    GuardedBuffer buffer;
    EXPECT_EQ(copy_text(buffer.bytes, c.size, c.text), c.complete);
    EXPECT_STREQ(buffer.bytes, c.expected);
    EXPECT_TRUE(buffer.untouched_from(c.size));
  }
}

// A size of 0 leaves no room even for a terminator, so nothing is written and false comes back,
// even for empty text.
TEST(CopyText, SizeZeroWritesNothing) {
  GuardedBuffer buffer;
  EXPECT_FALSE(copy_text(buffer.bytes, 0, "abc"));
  EXPECT_FALSE(copy_text(buffer.bytes, 0, ""));
  EXPECT_TRUE(buffer.untouched_from(0));
}

struct AppendCase {
  const char* start;
  const char* text;
  std::size_t size;
  const char* expected;
  bool complete;
};

// The appended text goes after the existing string and is cut to size - 1 bytes in all. Appending
// "" to a full "abcdefg" reports true, while appending "x" reports false.
TEST(AppendText, CutsToTheBufferAndReportsTheCut) {
  const AppendCase cases[] = {
      {"ab", "cd", 8, "abcd", true},         {"abc", "defg", 8, "abcdefg", true},
      {"abc", "defgh", 8, "abcdefg", false}, {"abcdefg", "x", 8, "abcdefg", false},
      {"abcdefg", "", 8, "abcdefg", true},   {"", "abcdefghij", 4, "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " + " + c.text + " into " + std::to_string(c.size));
    GuardedBuffer buffer;
    std::memcpy(buffer.bytes, c.start, std::strlen(c.start) + 1);
    EXPECT_EQ(append_text(buffer.bytes, c.size, c.text), c.complete);
    EXPECT_STREQ(buffer.bytes, c.expected);
    EXPECT_TRUE(buffer.untouched_from(c.size));
  }
}

// When no terminator lies within the 8 bytes, one is written at index 7. Nothing is appended, and
// false comes back.
TEST(AppendText, UnterminatedBufferIsEndedInsideItsSize) {
  GuardedBuffer buffer;
  std::memset(buffer.bytes, 'x', 8);
  EXPECT_FALSE(append_text(buffer.bytes, 8, "abc"));
  EXPECT_STREQ(buffer.bytes, "xxxxxxx");
  EXPECT_TRUE(buffer.untouched_from(8));
}

TEST(AppendText, SizeZeroWritesNothing) {
  GuardedBuffer buffer;
  EXPECT_FALSE(append_text(buffer.bytes, 0, "abc"));
  EXPECT_TRUE(buffer.untouched_from(0));
}

}  // namespace
