// The settings file reader: the ini layout read byte for byte, last match wins, nothing trimmed.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/maclib.h"
#include "tests/platform/temp_dir.h"

namespace {

// With this default size a value keeps at most 127 bytes before its terminator. value_cut_to_size
// shows the same rule at size 8, which keeps 7 bytes.
constexpr int kCallerSize = 128;  // what the program's callers pass
constexpr char kDefault[] = "dflt";

// One GetPrivateProfileString call: the file's bytes, the section and key asked for, and the text
// expected in the result. size and default_value are given only where a case needs something other
// than the caller's 128 bytes and "dflt".
struct StringCase {
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;
  int size = kCallerSize;
  std::string default_value = kDefault;
};

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// A CR-only file whose first read (511 bytes) is a header and filler, so that the next read
// starts with a key line.
std::string cr_only_in_pieces() {
  // The header is 8 bytes, so 503 filler bytes bring the first read to exactly 511.
  // "binfile=piece" then opens the next read, which is taken as the start of a line although no LF
  // comes before it. Its value stops at the CR.
  const std::string head = "[KLT50]\r";
  return head + repeat('a', 511 - head.size()) + "binfile=piece\rtitle=t\r";
}

// A key line of 520 bytes: its first 511 bytes are one read, the rest is judged on its own.
std::string long_line_then_piece() {
  // "x=" and 509 'y' make 511 bytes, one read. "binfile=tail\n" is then read on its own and judged
  // as a key line of its own, although no newline separates it from the y's.
  return "[KLT50]\nx=" + repeat('y', 509) + "binfile=tail\n";
}

// 200 bytes is longer than the 127 bytes of a section or key name that take part in matching.
const std::string kSection200 = repeat('S', 200);
const std::string kKey200 = repeat('K', 200);

// Only LF ends a line, so a CR-only file is a header line followed by ignored text. A header needs
// only a '[' in the first column, and its name ends at ']' or at the end of the line. Nothing is
// trimmed, and names are compared case-sensitively.
std::vector<StringCase> string_cases() {
  // A value ends at the first tab or at a byte such as \x8E. A key holding such a byte never
  // matches. Lines starting with ';' or '#' are ordinary key lines. The last match wins across
  // repeated sections. Names in the file count only up to 127 bytes, so the caller must pass the
  // cut name.
  return {
      {"plain", "[KLT50]\nbinfile=fw.bin\ntitle=T\n", "KLT50", "binfile", "fw.bin"},
      {"crlf_endings", "[KLT50]\r\nbinfile=fw.bin\r\ntitle=T\r\n", "KLT50", "binfile", "fw.bin"},
      {"crlf_endings_last_key", "[KLT50]\r\nbinfile=fw.bin\r\ntitle=T\r\n", "KLT50", "title", "T"},
      {"no_final_newline", "[KLT50]\nbinfile=fw.bin", "KLT50", "binfile", "fw.bin"},
      {"cr_only_file_is_one_line", "[KLT50]\rbinfile=fw.bin\rtitle=T\r", "KLT50", "binfile",
       kDefault},
      {"cr_only_file_read_in_pieces", cr_only_in_pieces(), "KLT50", "binfile", "piece"},
      {"header_without_bracket", "[KLT50\nbinfile=a\n", "KLT50", "binfile", "a"},
      {"header_without_bracket_crlf", "[KLT50\r\nbinfile=a\r\n", "KLT50", "binfile", "a"},
      {"text_after_header_ignored", "[KLT50] x=y\nbinfile=a\n", "KLT50", "binfile", "a"},
      {"empty_header", "[]\nbinfile=a\n", "", "binfile", "a"},
      {"spaces_inside_brackets", "[ KLT50 ]\nbinfile=a\n", "KLT50", "binfile", kDefault},
      {"spaces_inside_brackets_named", "[ KLT50 ]\nbinfile=a\n", " KLT50 ", "binfile", "a"},
      {"section_is_case_sensitive", "[klt50]\nbinfile=a\n", "KLT50", "binfile", kDefault},
      {"space_before_equals", "[KLT50]\nbinfile =a\n", "KLT50", "binfile", kDefault},
      {"space_before_equals_named", "[KLT50]\nbinfile =a\n", "KLT50", "binfile ", "a"},
      {"space_after_equals", "[KLT50]\nbinfile= a \n", "KLT50", "binfile", " a "},
      {"key_is_case_sensitive", "[KLT50]\nBINFILE=a\n", "KLT50", "binfile", kDefault},
      {"empty_value_replaces_default", "[KLT50]\nbinfile=\n", "KLT50", "binfile", ""},
      {"empty_value_at_end_of_file", "[KLT50]\nbinfile=", "KLT50", "binfile", ""},
      {"equals_inside_value", "[KLT50]\nbinfile=a=b==c\n", "KLT50", "binfile", "a=b==c"},
      {"tab_before_equals", "[KLT50]\nbin\tfile=a\n", "KLT50", "bin\tfile", kDefault},
      {"tab_before_equals_prefix", "[KLT50]\nbin\tfile=a\n", "KLT50", "bin", kDefault},
      {"high_byte_before_equals", "[KLT50]\ncaf\x8E=a\n", "KLT50", "caf\x8E", kDefault},
      {"tab_inside_value", "[KLT50]\nbinfile=ab\tcd\n", "KLT50", "binfile", "ab"},
      {"high_byte_inside_value", "[KLT50]\nbinfile=caf\x8E.bin\n", "KLT50", "binfile", "caf"},
      {"high_byte_starts_line", "[KLT50]\n\x8E=a\n", "KLT50", "\x8E", kDefault},
      {"indented_key_space", "[KLT50]\n  binfile=a\n", "KLT50", "binfile", kDefault},
      {"indented_key_tab", "[KLT50]\n\tbinfile=a\n", "KLT50", "binfile", kDefault},
      {"indented_header_ignored", "[Other]\n [KLT50]\nbinfile=a\n", "KLT50", "binfile", kDefault},
      {"indented_header_keeps_section", "[Other]\n [KLT50]\nbinfile=a\n", "Other", "binfile", "a"},
      {"keys_before_first_header", "binfile=a\n[KLT50]\nbinfile=b\n", "", "binfile", "a"},
      {"keys_before_first_header_not_in_section", "binfile=a\n[KLT50]\ntitle=b\n", "KLT50",
       "binfile", kDefault},
      {"other_section_not_taken", "[Other]\nbinfile=x\n[KLT50]\ntitle=t\n", "KLT50", "binfile",
       kDefault},
      {"same_key_twice_last_wins", "[KLT50]\nbinfile=a\nbinfile=b\n", "KLT50", "binfile", "b"},
      {"same_section_twice_last_wins",
       "[KLT50]\nbinfile=a\n[Other]\nbinfile=x\n[KLT50]\nbinfile=b\n", "KLT50", "binfile", "b"},
      {"same_section_twice_first_only", "[KLT50]\nbinfile=a\n[Other]\nbinfile=x\n[KLT50]\nt=1\n",
       "KLT50", "binfile", "a"},
      {"semicolon_line_is_a_key_line", "[KLT50]\n;binfile=a\n", "KLT50", ";binfile", "a"},
      {"semicolon_line_not_the_key", "[KLT50]\n;binfile=a\n", "KLT50", "binfile", kDefault},
      {"hash_line_is_a_key_line", "[KLT50]\n#binfile=a\n", "KLT50", "#binfile", "a"},
      {"line_without_equals", "[KLT50]\nbinfile\n", "KLT50", "binfile", kDefault},
      {"line_without_equals_empty_key", "[KLT50]\nbinfile\n", "KLT50", "", kDefault},
      {"empty_key_line", "[KLT50]\n=a\n", "KLT50", "", "a"},
      {"long_line_read_in_pieces", long_line_then_piece(), "KLT50", "binfile", "tail"},
      {"long_line_first_piece", long_line_then_piece(), "KLT50", "x", repeat('y', 509), 1024},
      {"long_value_rest_is_no_key_line", "[KLT50]\nbinfile=" + repeat('v', 600) + "\n", "KLT50",
       "binfile", repeat('v', 503), 1024},
      {"value_cut_to_size", "[KLT50]\nbinfile=abcdefghij\n", "KLT50", "binfile", "abcdefg", 8},
      {"value_exactly_size_minus_one", "[KLT50]\nbinfile=abcdefg\n", "KLT50", "binfile", "abcdefg",
       8},
      {"value_size_one", "[KLT50]\nbinfile=abc\n", "KLT50", "binfile", "", 1},
      {"default_cut_to_size", "[KLT50]\n", "KLT50", "binfile", "def", 4, "default"},
      {"long_section_not_matched_in_full", "[" + kSection200 + "]\nbinfile=a\n", kSection200,
       "binfile", kDefault},
      {"long_section_not_matched_past_buffer", "[" + kSection200 + "]\nbinfile=a\n",
       kSection200.substr(0, 128), "binfile", kDefault},
      {"long_section_cut_to_127", "[" + kSection200 + "]\nbinfile=a\n", kSection200.substr(0, 127),
       "binfile", "a"},
      {"long_key_not_matched_in_full", "[KLT50]\n" + kKey200 + "=a\n", "KLT50", kKey200, kDefault},
      {"long_key_cut_to_127", "[KLT50]\n" + kKey200 + "=a\n", "KLT50", kKey200.substr(0, 127), "a"},
  };
}

// Each test gets its own temporary directory, so the files written by one test never reach
// another.
class ProfileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ProfileTest, StringCases) {
  // The canary fills the whole result before each call. Any byte changed past c.size shows a write
  // beyond what the caller allowed.
  constexpr char kCanary = '~';
  for (const auto& c : string_cases()) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.write(std::string(c.name) + ".ini", c.file);
    // 1100 bytes is more than the largest size any case passes (1024), so bytes past the size can
    // still be checked.
    char result[1100];
    std::memset(result, kCanary, sizeof result);
    // The call returns 0 in every one of these cases, whether the key was found or the default was
    // used.
    EXPECT_EQ(GetPrivateProfileString(c.section.c_str(), c.key.c_str(), c.default_value.c_str(),
                                      result, c.size, file.c_str()),
              0);
    // Building a std::string needs a terminator. Finding one within the written bytes shows that
    // the result was ended inside c.size.
    EXPECT_EQ(std::string(result), c.expected);
    for (std::size_t i = static_cast<std::size_t>(c.size); i < sizeof result; ++i) {
      ASSERT_EQ(result[i], kCanary) << "written past the result buffer at " << i;
    }
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
  // "old" is there so the test can see that a missing file still overwrites the result with the
  // default.
  char result[kCallerSize] = "old";
  EXPECT_EQ(GetPrivateProfileString("KLT50", "binfile", "dflt", result, kCallerSize,
                                    dir_.path("absent.ini").c_str()),
            0);
  EXPECT_STREQ(result, "dflt");
}

TEST_F(ProfileTest, SizeZeroWritesNothing) {
  const std::string file = dir_.write("zero.ini", "[KLT50]\nbinfile=abc\n");
  char result[8] = "keep";
  // Neither a size of 0 nor a negative size writes anything, not even a terminator, so "keep"
  // stays.
  GetPrivateProfileString("KLT50", "binfile", "dflt", result, 0, file.c_str());
  EXPECT_STREQ(result, "keep");
  GetPrivateProfileString("KLT50", "binfile", "dflt", result, -1, file.c_str());
  EXPECT_STREQ(result, "keep");
}

struct IntCase {
  const char* name;
  const char* file;
  int default_value;
  int expected;
};

TEST_F(ProfileTest, IntCases) {
  // Numbers are read like a prefix parse: leading spaces are skipped, a sign is taken, and the
  // digits stop at the first other byte. A value with no digits, even an empty one, gives 0 rather
  // than the default. Only an absent key gives the default. Values outside the int range are held
  // at INT_MAX or INT_MIN.
  const IntCase cases[] = {
      {"number", "[KLT50]\nn=42\n", 17, 42},
      {"digits_then_letters", "[KLT50]\nn=42abc\n", 17, 42},
      {"letters_only", "[KLT50]\nn=abc\n", 17, 0},
      {"empty_value", "[KLT50]\nn=\n", 17, 0},
      {"absent_key", "[KLT50]\nm=5\n", 17, 17},
      {"absent_key_negative_default", "[KLT50]\n", -5, -5},
      {"negative", "[KLT50]\nn=-12\n", 17, -12},
      {"plus_sign", "[KLT50]\nn=+12\n", 17, 12},
      {"leading_space_skipped", "[KLT50]\nn= 7\n", 17, 7},
      {"crlf", "[KLT50]\r\nn=99\r\n", 17, 99},
      {"too_large_held_at_int_max", "[KLT50]\nn=99999999999999999999\n", 17, INT_MAX},
      {"too_small_held_at_int_min", "[KLT50]\nn=-99999999999999999999\n", 17, INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.write(std::string(c.name) + ".ini", c.file);
    EXPECT_EQ(GetPrivateProfileInt("KLT50", "n", c.default_value, file.c_str()), c.expected);
  }
  // With no file at all the default comes back. The INT_MIN default shows that no value is
  // reserved to mean "missing".
  EXPECT_EQ(GetPrivateProfileInt("KLT50", "n", 17, dir_.path("absent.ini").c_str()), 17);
  EXPECT_EQ(GetPrivateProfileInt("KLT50", "n", INT_MIN, dir_.path("absent.ini").c_str()), INT_MIN);
}

}  // namespace
