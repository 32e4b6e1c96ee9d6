// An alert as the page's <dialog> shows it: texts, icon, buttons in order, the default button and
// what Escape answers.
#include "host/ui/web_alert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::AlertButtons;
using host::AlertKind;

// Collects the buttons' texts in the order the alert lists them, so one vector comparison checks
// both texts and order.
std::vector<std::string> texts(const host::WebAlert& alert) {
  std::vector<std::string> texts;
  for (const auto& button : alert.buttons) texts.emplace_back(button.text);
  return texts;
}

// In every case answer 1 is the default, and the expected texts put it last; Escape answers with
// the other button, or with OK when it stands alone.
TEST(WebAlert, ButtonsCarryTheAlertsTextsWithTheDefaultLastAndEscapeAsTheCancelButton) {
  const struct {
    AlertButtons buttons;
    std::vector<std::string> texts;
    std::vector<int> answers;
    int escape;
  } cases[] = {
      {AlertButtons::kOk, {"OK"}, {1}, 1},
      {AlertButtons::kOkCancel, {"Cancel", "OK"}, {2, 1}, 2},
      {AlertButtons::kYesNo, {"No", "Yes"}, {2, 1}, 2},
  };
  for (const auto& c : cases) {
    // Kind, texts and detail are left empty because only the buttons are checked here.
    const host::WebAlert alert = host::web_alert(AlertKind::kNote, "", "", c.buttons, "");
    EXPECT_EQ(texts(alert), c.texts);
    std::vector<int> answers;
    for (const auto& button : alert.buttons) answers.push_back(button.answer);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(alert.default_answer, 1);
    EXPECT_EQ(alert.escape_answer, c.escape);
  }
}

TEST(WebAlert, TextsAsUtf8WithTheirLineBreaksAndTheDetailAsGiven) {
  // Mac Roman 0x8A is a-diaeresis; the explanation's leading CR is the alert's own.
  const host::WebAlert alert =
      host::web_alert(AlertKind::kCaution, "KLT50 Programmer \x8A",
                      "\rThere was an error.\r\n\r\nPlease try again.\rOr not.", AlertButtons::kOk,
                      "the bootloader did not answer INIT_BOOTLOADER");
  EXPECT_STREQ(alert.icon, "caution");
  // The single source byte becomes the two UTF-8 bytes C3 A4.
  EXPECT_EQ(alert.headline, "KLT50 Programmer \xC3\xA4");
  // The leading CR is dropped, and each CR or CR LF pair becomes one LF: "\r\n\r\n" yields "\n\n".
  EXPECT_EQ(alert.text, "There was an error.\n\nPlease try again.\nOr not.");
  // The detail comes through unchanged.
  EXPECT_EQ(alert.detail, "the bootloader did not answer INIT_BOOTLOADER");
  EXPECT_STREQ(host::web_alert(AlertKind::kNote, "", "", AlertButtons::kOk, "").icon, "note");
  EXPECT_STREQ(host::web_alert(AlertKind::kPlain, "", "", AlertButtons::kOk, "").icon, "plain");
}

}  // namespace
