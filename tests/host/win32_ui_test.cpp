// The Win32 interface's alerts as MessageBoxW takes them, and its answers as the program reads
// them; its progress window built from a description.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host/ui/win32_ui.h"
#include "tests/host/control_id_forms.h"
#include "tests/platform/temp_dir.h"

namespace {

using host::AlertButtons;
using host::AlertKind;
using host::ControlId;

constexpr ControlId kBar{host::four_char_code("VEXA"), 132};
constexpr ControlId kStatus{host::four_char_code("VEXA"), 133};

TEST(Win32Alert, IconButtonsAndDefaultComeFromTheAlert) {
  const struct {
    AlertKind kind;
    AlertButtons buttons;
    unsigned icon;
    unsigned type;
  } cases[] = {
      {AlertKind::kNote, AlertButtons::kOkCancel, MB_ICONINFORMATION, MB_OKCANCEL},
      {AlertKind::kNote, AlertButtons::kYesNo, MB_ICONINFORMATION, MB_YESNO},
      {AlertKind::kCaution, AlertButtons::kOk, MB_ICONWARNING, MB_OK},
      {AlertKind::kPlain, AlertButtons::kOk, 0, MB_OK},
  };
  for (const auto& c : cases) {
    const host::Win32Alert alert = host::win32_alert(c.kind, "T", "\rx", c.buttons, "");
    EXPECT_EQ(alert.flags & MB_ICONMASK, c.icon);
    EXPECT_EQ(alert.flags & MB_TYPEMASK, c.type);
    EXPECT_EQ(alert.flags & MB_DEFMASK, static_cast<unsigned>(MB_DEFBUTTON1));
    EXPECT_NE(alert.flags & MB_TASKMODAL, 0u) << "the progress window waits for it";
    EXPECT_NE(alert.flags & MB_SETFOREGROUND, 0u);
  }
}

// The headline is the caption; the explanation loses the CR it starts with, its line breaks become
// newlines and its Mac Roman text Unicode; the detail follows after a blank line.
TEST(Win32Alert, CaptionTextAndDetailLine) {
  const host::Win32Alert plain =
      host::win32_alert(AlertKind::kCaution, "Vexa Firmware Update",
                        "\rThere was an error.\r\nCaf\x8E", AlertButtons::kOk, "");
  EXPECT_EQ(plain.caption, L"Vexa Firmware Update");
  EXPECT_EQ(plain.text, L"There was an error.\nCaf\u00E9");
  const host::Win32Alert detailed = host::win32_alert(
      AlertKind::kCaution, "T", "\rFailed.", AlertButtons::kOk,
      "the block at address 0x2300 did not verify after 5 attempts \xE2\x80\x94 \xC3\xA9");
  EXPECT_EQ(detailed.text,
            L"Failed.\n\nthe block at address 0x2300 did not verify after 5 attempts \u2014 "
            L"\u00E9");
  EXPECT_EQ(host::win32_alert(AlertKind::kNote, "T", "\r", AlertButtons::kOk, "d").text, L"d");
}

TEST(Win32Alert, AnswersAreTheProgramsButtons) {
  EXPECT_EQ(host::win32_alert_button(IDOK), 1);
  EXPECT_EQ(host::win32_alert_button(IDYES), 1);
  EXPECT_EQ(host::win32_alert_button(IDCANCEL), 2);
  EXPECT_EQ(host::win32_alert_button(IDNO), 2);
  EXPECT_EQ(host::win32_alert_button(0), 0) << "no box could be shown";
}

// The window is built from the description in the folder given, its controls found by the IDs they
// carry in every form the other interfaces read (tests/host/control_id_forms.h).
TEST(Win32Window, FindsTheControlsByTheirIdsInEveryForm) {
  const auto ui = host::make_win32_ui();
  for (const klt50_test::ControlIdForm& form : klt50_test::kControlIdForms) {
    SCOPED_TRACE(klt50_test::control_id_properties(form));
    TempDir folder;
    folder.write("main.ui", klt50_test::description_with_bar(form));
    const std::u8string path = folder.path().u8string();
    const host::WindowRef window =
        ui->create_window(std::string(path.begin(), path.end()), "main", "MainWindow");
    ASSERT_NE(window, 0u);
    EXPECT_EQ(ui->find_control(window, kBar) != 0, form.is_bar);
    EXPECT_NE(ui->find_control(window, kStatus), 0u);
    ui->dispose_window(window);
  }
}

}  // namespace
