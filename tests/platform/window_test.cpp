// Window title, drawing port and the images beside the program.
#include <gtest/gtest.h>

#include <string>

#include "host/system.h"
#include "platform/maclib.h"
#include "platform/shell.h"
#include "tests/platform/ui_fixture.h"

namespace {

using WindowTest = ScriptedUiTest;

// Every byte from 0x80 to 0xFF is sent as a title and then turned back. The round trip must give
// the same 128 bytes, so each high byte maps to its own character. back holds those 128 bytes plus
// a terminator.
TEST_F(WindowTest, TitleBytesReachTheInterfaceAsMacRomanCharacters) {
  SetWindowText(1, "Vexa Firmware Update");
  EXPECT_EQ(ui_.window_title, "Vexa Firmware Update");
  SetWindowText(1, "Caf\x8E \xDB \xA5 \xF0 \x80\xFF");
  EXPECT_EQ(ui_.window_title, "Caf\u00E9 \u20AC \u2022 \uF8FF \u00C4\u02C7");
  std::string every_high_byte;
  for (int b = 0x80; b <= 0xFF; ++b) every_high_byte += static_cast<char>(b);
  SetWindowText(1, every_high_byte.c_str());
  char back[256];
  ASSERT_TRUE(utf8_to_mac_roman(ui_.window_title, back, sizeof back));
  EXPECT_EQ(std::string(back), every_high_byte);
}

// GetDC returns the window it is given. Neither it nor ReleaseDC calls the interface.
TEST_F(WindowTest, TheWindowIsItsOwnPort) {
  EXPECT_EQ(GetDC(7), 7u);
  ReleaseDC(7, GetDC(7));
  EXPECT_TRUE(ui_.log.empty());
}

// app_path is a global that LoadImage reads, so it is saved and restored around each test.
// jpeg_result is what the scripted interface returns for any image it is asked to load.
class LoadImageTest : public ScriptedUiTest {
 protected:
  void SetUp() override {
    copy_text(saved_, sizeof saved_, app_path);
    copy_text(app_path, sizeof app_path, "/opt/klt50/");
    ui_.jpeg_result = 42;
  }
  void TearDown() override { copy_text(app_path, sizeof app_path, saved_); }

 private:
  char saved_[kTextBufferSize];
};

// A path is passed on only when it starts with the whole of app_path and names something beyond
// it. It must have no ".." part and no empty part from a doubled separator. Names that merely
// contain "..", such as "..logo.jpg", are allowed. The 300-byte name arrives cut to 255 bytes.
TEST_F(LoadImageTest, PathRules) {
  const std::string long_name(300, 'n');
  const struct {
    std::string path;
    std::string loaded;  // empty: refused without asking the interface
  } cases[] = {
      {"/opt/klt50/logo.jpg", "/opt/klt50/logo.jpg"},
      {"/opt/klt50/images/logo.jpg", "/opt/klt50/images/logo.jpg"},
      {"/opt/klt50/..logo.jpg", "/opt/klt50/..logo.jpg"},
      {"/opt/klt50/a../b", "/opt/klt50/a../b"},
      {"/opt/klt50/" + long_name, "/opt/klt50/" + long_name.substr(0, 255)},
      {"/opt/other/logo.jpg", ""},
      {"/opt/klt5", ""},
      {"opt/klt50/logo.jpg", ""},
      {"/opt/klt50/", ""},
      {"/opt/klt50/../etc/logo.jpg", ""},
      {"/opt/klt50/..", ""},
      {"/opt/klt50/images/../../logo.jpg", ""},
      {"/opt/klt50/images/..", ""},
      {"/opt/klt50//etc/logo.jpg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ui_.log.clear();
    const CGImageRef image = LoadImage(c.path.c_str());
    if (c.loaded.empty()) {
      EXPECT_EQ(image, 0u);
      EXPECT_TRUE(ui_.log.empty());
    } else {
      EXPECT_EQ(image, 42u);
      ASSERT_EQ(ui_.log.size(), 1u);
      EXPECT_EQ(ui_.log[0], "image " + c.loaded);
    }
  }
  // A null path is refused, which the empty log from the last loop case shows means the interface
  // is not asked.
  EXPECT_EQ(LoadImage(nullptr), 0u);
}

// Backslashes and drive letters lead out of the folder on Windows; elsewhere they are parts of a
// name like any other.
TEST_F(LoadImageTest, WindowsSeparatorsAndDrivesAreTheSystems) {
  // Whether a backslash counts as a separator comes from the host. This decides whether each path
  // below is refused or loaded.
  const bool windows = host::is_path_separator('\\');
  for (const std::string path :
       {"/opt/klt50/..\\logo.jpg", "/opt/klt50/images\\..\\..\\logo.jpg", "/opt/klt50/\\logo.jpg",
        "/opt/klt50/C:logo.jpg", "/opt/klt50/images\\.."}) {
    SCOPED_TRACE(path);
    ui_.log.clear();
    EXPECT_EQ(LoadImage(path.c_str()), windows ? 0u : 42u);
    EXPECT_EQ(ui_.log.size(), windows ? 0u : 1u);
  }
  ui_.log.clear();
  // A backslash that leads to a folder inside app_path is loaded on every system.
  EXPECT_EQ(LoadImage("/opt/klt50/images\\logo.jpg"), 42u) << "a folder inside it";
}

TEST_F(LoadImageTest, NoImageIsPassedOn) {
  ui_.jpeg_result = 0;
  // A 0 from the interface is passed back as it is, after the one request was made.
  EXPECT_EQ(LoadImage("/opt/klt50/missing.jpg"), 0u);
  EXPECT_EQ(ui_.log.size(), 1u);
}

TEST_F(LoadImageTest, NothingWithoutAnApplicationDirectory) {
  // With an empty app_path there is no folder to stay inside, so even a bare file name is refused.
  app_path[0] = '\0';
  EXPECT_EQ(LoadImage("logo.jpg"), 0u);
  EXPECT_TRUE(ui_.log.empty());
}

}  // namespace
