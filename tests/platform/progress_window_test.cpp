// The progress window and the event pump on the scripted interface, and where the program lives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/macmain.h"
#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/system.h"
#include "host/ui/scripted_ui.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
#include "platform/shell.h"

namespace {

using Log = std::vector<std::string>;

// Passes everything to a ScriptedUi, except that the controls listed as missing are not found.
class MissingControlsUi final : public host::UserInterface {
 public:
  // Holds the ScriptedUi by reference, so the wrapped interface must outlive this object.
  MissingControlsUi(host::ScriptedUi& ui, std::vector<std::int32_t> missing)
      : ui_(ui), missing_(std::move(missing)) {}
  int standard_alert(host::AlertKind kind, std::string_view headline, std::string_view explanation,
                     host::AlertButtons buttons) override {
    return ui_.standard_alert(kind, headline, explanation, buttons);
  }
  host::WindowRef create_window(std::string_view directory, std::string_view file,
                                std::string_view name) override {
    return ui_.create_window(directory, file, name);
  }
  void set_window_title(host::WindowRef w, std::string_view title) override {
    ui_.set_window_title(w, title);
  }
  void show_window(host::WindowRef w) override { ui_.show_window(w); }
  void dispose_window(host::WindowRef w) override { ui_.dispose_window(w); }
  // Returning 0 for a listed id is how "control not found" reaches the progress window code. Every
  // other id goes to the scripted interface.
  host::ControlRef find_control(host::WindowRef w, host::ControlId id) override {
    for (const std::int32_t m : missing_) {
      if (m == id.id) return 0;
    }
    return ui_.find_control(w, id);
  }
  void set_control_value(host::ControlRef c, std::int16_t v) override {
    ui_.set_control_value(c, v);
  }
  void set_control_text(host::ControlRef c, std::string_view t) override {
    ui_.set_control_text(c, t);
  }
  void draw_control(host::ControlRef c) override { ui_.draw_control(c); }
  void run_event_loop(std::uint32_t ms) override { ui_.run_event_loop(ms); }
  bool run_event_loop_until_woken(std::uint32_t ms) override {
    return ui_.run_event_loop_until_woken(ms);
  }
  void wait_next_event(std::uint32_t ms) override { ui_.wait_next_event(ms); }
  host::ImageRef load_jpeg(std::string_view path) override { return ui_.load_jpeg(path); }

 private:
  host::ScriptedUi& ui_;
  std::vector<std::int32_t> missing_;
};

// installed_ is declared after clock_ and ui_ and is given their addresses. Members are built in
// declaration order, so both exist first. While installed_ lives, the platform calls below reach
// ui_ and clock_.
class ProgressWindowTest : public ::testing::Test {
 protected:
  // app_path and app_title are globals shared by every test, so each test starts from known
  // values. The window title is read from app_title.
  void SetUp() override {
    copy_text(app_path, sizeof app_path, "/opt/klt50/");
    copy_text(app_title, sizeof app_title, "Vexa Firmware Update");
  }
  // Closes any window a test left open, so the next test's log starts clean.
  void TearDown() override { close_progress_window(); }

  host::VirtualClock clock_;
  host::ScriptedUi ui_;
  host::Installed installed_{&clock_, &ui_, nullptr};
};

TEST_F(ProgressWindowTest, OpensWithTheCurrentTitleAndShowsIt) {
  create_progress_window();
  EXPECT_NE(fhwnd, 0u);
  // The title is set before the window is shown, and only three calls reach the interface.
  EXPECT_EQ(ui_.log, (Log{"create main/MainWindow", "title Vexa Firmware Update", "show"}));
  EXPECT_TRUE(ui_.window_open);
}

TEST_F(ProgressWindowTest, TitleIsReadAsMacRoman) {
  copy_text(app_title, sizeof app_title, "Vexa \x8A\x8E");  // a-umlaut, e-acute
  create_progress_window();
  // The two Mac Roman bytes arrive at the interface as two-byte UTF-8 sequences.
  EXPECT_EQ(ui_.window_title, "Vexa \xC3\xA4\xC3\xA9");
}

struct UpdateCase {
  const char* name;
  int percent;
  const char* text;   // Mac Roman
  int bar;            // value handed to the bar
  const char* shown;  // UTF-8
};

// Makes gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressUpdateTest : public ProgressWindowTest,
                           public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(ProgressUpdateTest, SetsBarAndStatusLine) {
  const UpdateCase& c = GetParam();
  create_progress_window();
  update_progress_window(c.percent, c.text);
  // Exactly one bar value is set per update, and it is the percent after the cut to 16 bits.
  EXPECT_EQ(ui_.bar_values, std::vector<int>{c.bar});
  EXPECT_EQ(ui_.status_text, c.shown);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressUpdateTest,
    ::testing::Values(UpdateCase{"start_empty", 0, "", 0, ""},
                      UpdateCase{"initialising", 5, "Initialising Bootloader...", 5,
                                 "Initialising Bootloader..."},
                      // The bar's own range limits what is shown; the value goes through unchanged.
                      UpdateCase{"above_maximum", 150, "Firmware update in progress...", 150,
                                 "Firmware update in progress..."},
                      // Cut to a signed 16-bit value: 70000 = 0x11170 -> 0x1170.
                      UpdateCase{"cut_to_16_bits", 70000, "x", 4464, "x"},
                      UpdateCase{"cut_to_negative", 32768, "x", -32768, "x"},
                      UpdateCase{"negative_stays", -1, "x", -1, "x"},
                      UpdateCase{"mac_roman_text", 50, "Caf\x8E \xA5", 50,
                                 "Caf\xC3\xA9 \xE2\x80\xA2"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProgressWindowTest, NullTextShowsAnEmptyStatusLine) {
  create_progress_window();
  // A null text is shown as an empty status line, and the bar is still set.
  update_progress_window(10, nullptr);
  EXPECT_EQ(ui_.bar_value, 10);
  EXPECT_EQ(ui_.status_text, "");
}

TEST_F(ProgressWindowTest, MissingDescriptionMakesLaterCallsHarmless) {
  // The window description fails to load, so create leaves fhwnd at 0. Update and close then reach
  // the interface no further than the one create call.
  ui_.window_loads = false;
  create_progress_window();
  update_progress_window(50, "Firmware update in progress...");
  close_progress_window();
  EXPECT_EQ(fhwnd, 0u);
  EXPECT_EQ(ui_.log, Log{"create main/MainWindow"});
}

TEST_F(ProgressWindowTest, ClosedWindowIsNotTouchedAgain) {
  create_progress_window();
  close_progress_window();
  // fhwnd keeps its old value after close. The later update and close must still leave the
  // interface alone, so the log has a single dispose.
  const WindowRef closed = fhwnd;
  update_progress_window(50, "late");
  close_progress_window();
  EXPECT_EQ(fhwnd, closed);  // kept, as the program expects
  EXPECT_EQ(ui_.log,
            (Log{"create main/MainWindow", "title Vexa Firmware Update", "show", "dispose"}));
}

TEST_F(ProgressWindowTest, ReopeningClosesTheWindowThatIsOpen) {
  // A second create first disposes the open window and then repeats the full create, title and
  // show sequence.
  create_progress_window();
  create_progress_window();
  EXPECT_EQ(ui_.log, (Log{"create main/MainWindow", "title Vexa Firmware Update", "show", "dispose",
                          "create main/MainWindow", "title Vexa Firmware Update", "show"}));
}

// Runs without the fixture, with its own clock and interface for each missing control, so only the
// control named in that round is absent.
TEST(ProgressWindowControls, MissingControlIsSkippedAndTheOtherStillSet) {
  for (const std::int32_t missing : {kProgressBarControl.id, kStatusTextControl.id}) {
    SCOPED_TRACE(missing);
    host::VirtualClock clock;
    host::ScriptedUi scripted;
    MissingControlsUi ui(scripted, {missing});
    host::Installed installed(&clock, &ui, nullptr);
    create_progress_window();
    update_progress_window(40, "Firmware update in progress...");
    close_progress_window();
    const bool bar_missing = missing == kProgressBarControl.id;
    // A missing bar control means no bar value is recorded while the status text is still set. A
    // missing status control gives the reverse.
    EXPECT_EQ(scripted.bar_values, bar_missing ? std::vector<int>{} : std::vector<int>{40});
    EXPECT_EQ(scripted.status_text, bar_missing ? "Firmware update in progress..." : "");
  }
}

TEST_F(ProgressWindowTest, EventPumpTakesOnePendingEventPerCall) {
  ui_.pending_events = 3;
  // Each call handles one pending event and does not sleep while one was waiting: 3 events take
  // three calls.
  check_os_messages();
  EXPECT_EQ(ui_.pending_events, 2);
  check_os_messages();
  check_os_messages();
  EXPECT_EQ(ui_.pending_events, 0);
  EXPECT_EQ(clock_.slept_ms(), 0u);  // each had an event waiting
  // With nothing pending it waits one tick of the 60 Hz event clock.
  check_os_messages();
  // 1000 / 60 in integer division is 16 ms, one tick of the event clock.
  EXPECT_EQ(clock_.slept_ms(), 1000u / 60u);
}

struct PathCase {
  const char* name;
  std::string program;
  bool fits;
  std::string folder;  // app_path without the separator it ends in; unused when it does not fit
  bool windows_only;   // a path that names a folder on Windows alone (backslashes, drives)
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class AppPathTest : public ::testing::TestWithParam<PathCase> {};

// app_path starts as "/previous/", so a program path that does not fit must clear it to "" rather
// than leave the old value.
TEST_P(AppPathTest, IsTheProgramsDirectoryWithTheSystemsSeparator) {
  const PathCase& c = GetParam();
  if (c.windows_only && !host::is_path_separator('\\')) GTEST_SKIP() << "a Windows path";
  copy_text(app_path, sizeof app_path, "/previous/");
  EXPECT_EQ(set_app_path_from_program(c.program.c_str()), c.fits);
  // The folder keeps its own separators, and one separator of the system's preferred kind is
  // added. "no_directory" gives "." plus a separator, and "root" gives just the separator.
  EXPECT_EQ(std::string(app_path), c.fits ? c.folder + host::preferred_separator() : "");
}

// A directory of `length` bytes (starting with '/') holding the program.
std::string directory_of_length(std::size_t length) {
  std::string directory(length, 'd');
  directory.front() = '/';
  return directory;
}

// "one_byte_too_long" needs 255 + 1 + 1 = 257 bytes, one more than fits. "doubled_slashes" shows
// that only the last separator is dropped and inner doubles are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppPathTest,
    ::testing::Values(
        PathCase{"normal", "/opt/klt50/klt50-programmer", true, "/opt/klt50", false},
        PathCase{"root", "/klt50-programmer", true, "", false},
        PathCase{"doubled_slashes", "/opt//klt50//klt50-programmer", true, "/opt//klt50", false},
        PathCase{"no_directory", "klt50-programmer", true, ".", false},
        PathCase{"empty", "", false, "", false},
        // 254 bytes of directory and its separator fill the buffer with the terminator.
        PathCase{"exactly_255_bytes", directory_of_length(254) + "/klt50-programmer", true,
                 directory_of_length(254), false},
        PathCase{"one_byte_too_long", directory_of_length(255) + "/klt50-programmer", false, "",
                 false},
        PathCase{"far_too_long", directory_of_length(1000) + "/klt50-programmer", false, "", false},
        PathCase{"windows_folder", "C:\\Program Files\\KLT50\\klt50-programmer.exe", true,
                 "C:\\Program Files\\KLT50", true},
        PathCase{"windows_mixed_separators", "C:/KLT50\\\\sub/\\klt50-programmer.exe", true,
                 "C:/KLT50\\\\sub", true},
        PathCase{"windows_non_ascii",
                 "D:\\Fran\xC3\xA7"
                 "ais\\\xE6\x97\xA5\xE6\x9C\xAC\\klt50-programmer.exe",
                 true,
                 "D:\\Fran\xC3\xA7"
                 "ais\\\xE6\x97\xA5\xE6\x9C\xAC",
                 true}),
    [](const auto& test) { return std::string(test.param.name); });

// A null program fails the same way an empty one does, and it also clears app_path.
TEST(AppPath, NullProgramLeavesItEmpty) {
  copy_text(app_path, sizeof app_path, "/previous/");
  EXPECT_FALSE(set_app_path_from_program(nullptr));
  EXPECT_EQ(app_path[0], '\0');
}

}  // namespace
