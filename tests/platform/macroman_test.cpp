// Mac Roman to UTF-8 and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/maclib.h"

namespace {

// Bytes 0x80..0xFF as UTF-8, written down independently of the table in the code.
constexpr char kHighHalf[] =
    "ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»…\u00A0ÀÃÕŒœ–—“”‘’÷◊"
    "ÿŸ⁄€‹›ﬁﬂ‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ\uF8FFÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ";

// Builds the 128 bytes 0x80 to 0xFF in ascending order, so the whole conversion can be compared in
// one go with kHighHalf, which lists them in that order.
std::string all_high_bytes() {
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// Spot checks of single bytes, written as escapes so that they do not depend on kHighHalf.
TEST(MacRoman, PinnedCharacters) {
  const struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "\u00C4"}, {0x8E, "\u00E9"}, {0xA5, "\u2022"}, {0xDB, "\u20AC"},
      {0xF0, "\uF8FF"}, {0xCA, "\u00A0"}, {0xBD, "\u03A9"}, {0xFF, "\u02C7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(mac_roman_to_utf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
  }
}

TEST(MacRoman, HighHalfAndAsciiToUtf8) {
  EXPECT_EQ(mac_roman_to_utf8(all_high_bytes()), kHighHalf);
  EXPECT_EQ(mac_roman_to_utf8("KLT50 Programmer\r\n"), "KLT50 Programmer\r\n");
  // The string_view carries its own length, so an embedded NUL is converted and kept rather than
  // ending the text.
  EXPECT_EQ(mac_roman_to_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

// Each byte converts to UTF-8 and back to itself. back[1] being NUL shows the output is
// terminated.
TEST(MacRoman, RoundTripOfEveryByte) {
  for (int b = 0; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::string utf8 = mac_roman_to_utf8(std::string(1, static_cast<char>(b)));
    char back[8];
    ASSERT_TRUE(utf8_to_mac_roman(utf8, back, sizeof back));
    EXPECT_EQ(back[0], static_cast<char>(b));
    EXPECT_EQ(back[1], '\0');
  }
  // Bytes 1 to 255 need 255 bytes plus the terminator, which is exactly 256. Byte 0 is left out
  // because std::string(back) stops at the first NUL.
  std::string text;
  for (int b = 1; b <= 0xFF; ++b) text += static_cast<char>(b);
  char back[256];
  ASSERT_TRUE(utf8_to_mac_roman(mac_roman_to_utf8(text), back, sizeof back));
  EXPECT_EQ(std::string(back), text);
}

TEST(MacRoman, FromUtf8Refusals) {
  const struct {
    const char* name;
    std::string utf8;
  } cases[] = {
      {"truncated_sequence", "caf\xC3"},  {"lone_continuation", "a\x80"},
      {"overlong_slash", "\xC0\xAF"},     {"overlong_three_bytes", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},      {"beyond_unicode", "\xF4\x90\x80\x80"},
      {"invalid_lead", "\xFF"},           {"currency_sign_not_in_mac_roman", "\u00A4"},
      {"cjk_not_in_mac_roman", "\u4E2D"}, {"emoji_not_in_mac_roman", "\U0001F600"},
  };
  // Each case must return false and still leave an empty string in out, despite the 'Z' fill. The
  // cases cover malformed UTF-8 as well as valid code points that Mac Roman lacks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[16];
    std::memset(out, 'Z', sizeof out);
    EXPECT_FALSE(utf8_to_mac_roman(c.utf8, out, sizeof out));
    EXPECT_STREQ(out, "");
  }
}

// "Café €" becomes 6 Mac Roman bytes, so size 7 just holds them with the terminator and out[7]
// stays 'Z'. At size 6 the call fails, writes only the empty string, and leaves out[6] alone.
TEST(MacRoman, FromUtf8MustFit) {
  char out[8];
  std::memset(out, 'Z', sizeof out);
  EXPECT_TRUE(utf8_to_mac_roman("Caf\u00E9 \u20AC", out, 7));
  EXPECT_STREQ(out, "Caf\x8E \xDB");
  EXPECT_EQ(out[7], 'Z');

  std::memset(out, 'Z', sizeof out);
  EXPECT_FALSE(utf8_to_mac_roman("Caf\u00E9 \u20AC", out, 6));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(out[6], 'Z');

  EXPECT_TRUE(utf8_to_mac_roman("", out, 1));
  EXPECT_STREQ(out, "");

  std::memset(out, 'Z', sizeof out);
  // With size 0 there is no room even for the terminator, so the call fails and writes nothing.
  EXPECT_FALSE(utf8_to_mac_roman("", out, 0));
  EXPECT_EQ(out[0], 'Z');
}

}  // namespace
