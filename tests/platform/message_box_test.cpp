// MessageBox: flags to alert kind and buttons, the text filter, the caption cut, the results.
#include <gtest/gtest.h>

#include <string>

#include "platform/maclib.h"
#include "platform/shell.h"
#include "tests/platform/ui_fixture.h"

namespace {

using host::AlertButtons;
using host::AlertKind;

struct FlagCase {
  const char* name;
  std::uint32_t flags;
  // An answer of 0 simulates running out of scripted input, so that no button was pressed.
  int answer;  // button the user presses (0: none could be had)
  AlertKind kind;
  AlertButtons buttons;
  int result;
};

// The table pins the flag mapping: low bits 0x01 give OK/Cancel, and both 0x04 and 0x05 give
// Yes/No. Among the icon bits, 0x10 wins over 0x40 (0x50 is caution), while 0x40 wins over 0x20
// (0x60 is a note). Pressing the second button on a plain OK alert yields IDCANCEL. With no button
// at all, a choice resolves to IDCANCEL or IDNO and a plain alert to IDOK.
const FlagCase kFlagCases[] = {
    {"none_ok", 0x00, 1, AlertKind::kPlain, AlertButtons::kOk, IDOK},
    {"none_cancel_key", 0x00, 2, AlertKind::kPlain, AlertButtons::kOk, IDCANCEL},
    {"yes_no_yes", 0x05, 1, AlertKind::kPlain, AlertButtons::kYesNo, IDYES},
    {"yes_no_no", 0x05, 2, AlertKind::kPlain, AlertButtons::kYesNo, IDNO},
    {"ok_cancel_cancel", 0x41, 2, AlertKind::kNote, AlertButtons::kOkCancel, IDCANCEL},
    {"ok_cancel_ok", 0x41, 1, AlertKind::kNote, AlertButtons::kOkCancel, IDOK},
    {"0x10_caution_over_note", 0x50, 1, AlertKind::kCaution, AlertButtons::kOk, IDOK},
    {"0x20_caution", 0x20, 1, AlertKind::kCaution, AlertButtons::kOk, IDOK},
    {"0x30_caution", 0x30, 1, AlertKind::kCaution, AlertButtons::kOk, IDOK},
    {"0x40_note", 0x40, 1, AlertKind::kNote, AlertButtons::kOk, IDOK},
    {"note_over_0x20", 0x60, 1, AlertKind::kNote, AlertButtons::kOk, IDOK},
    {"other_bits_ignored", 0xFFFFFF8A, 1, AlertKind::kPlain, AlertButtons::kOk, IDOK},
    // The program's callers.
    {"first_confirmation", 0x41, 1, AlertKind::kNote, AlertButtons::kOkCancel, IDOK},
    {"second_confirmation", 0x44, 2, AlertKind::kNote, AlertButtons::kYesNo, IDNO},
    {"success", 0x40, 1, AlertKind::kNote, AlertButtons::kOk, IDOK},
    {"failure", 0x10, 1, AlertKind::kCaution, AlertButtons::kOk, IDOK},
    {"show_error_flags", 0x30, 1, AlertKind::kCaution, AlertButtons::kOk, IDOK},
    {"device_not_found", 0x40, 1, AlertKind::kNote, AlertButtons::kOk, IDOK},
    // No button (end of input): a choice reads as the answer that changes nothing.
    {"no_button_ok_cancel", 0x41, 0, AlertKind::kNote, AlertButtons::kOkCancel, IDCANCEL},
    {"no_button_yes_no", 0x44, 0, AlertKind::kNote, AlertButtons::kYesNo, IDNO},
    {"no_button_yes_no_over_ok_cancel", 0x05, 0, AlertKind::kPlain, AlertButtons::kYesNo, IDNO},
    {"no_button_ok", 0x10, 0, AlertKind::kCaution, AlertButtons::kOk, IDOK},
};

using MessageBoxTest = ScriptedUiTest;

// Each case clears the recorded alerts and scripts one answer, so alerts[0] is this call's alert.
// The caption always becomes the headline.
TEST_F(MessageBoxTest, FlagsGiveKindButtonsAndResult) {
  for (const auto& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    ui_.alerts.clear();
    ui_.answers = {c.answer};
    EXPECT_EQ(MessageBox(0, "text", "caption", c.flags), c.result);
    ASSERT_EQ(ui_.alerts.size(), 1u);
    EXPECT_EQ(ui_.alerts[0].kind, c.kind);
    EXPECT_EQ(ui_.alerts[0].buttons, c.buttons);
    EXPECT_EQ(ui_.alerts[0].headline, "caption");
  }
}

struct FilterCase {
  const char* name;
  std::string text;
  std::string explanation;
};

// The explanation is the text after a leading CR. A control or high byte equal to the input byte
// two places before it is dropped, while printable ASCII is kept. So in "A.\r\n\r\nB" the second
// CR and LF match the pair before them and go, leaving "A.\r\nB". Comparisons use the input rather
// than the output, which is why five LFs leave two.
const FilterCase kFilterCases[] = {
    {"paragraph_break", "A.\r\n\r\nB", "\rA.\r\nB"},
    {"three_line_breaks", "\r\n\r\n\r\n", "\r\r\n"},
    {"run_of_three_tabs", "x\t\t\ty", "\rx\t\ty"},
    {"empty", "", "\r"},
    {"high_byte_two_before_dropped", "A\x80z\x80", "\rA\x80z"},
    {"run_of_high_bytes", "\xE9\xE9\xE9\xE9", "\r\xE9\xE9"},
    {"printable_repeats_kept", "aaaa  ==", "\raaaa  =="},
    {"control_not_two_before_kept", "\n\r\t\n", "\r\n\r\t\n"},
    {"compares_with_the_input", "\n\n\n\n\n", "\r\n\n"},
    {"program_message",
     "We recommend that you close all Audio and MIDI applications before proceeding.\r\n\r\n"
     "Press OK to continue.",
     "\rWe recommend that you close all Audio and MIDI applications before proceeding.\r\n"
     "Press OK to continue."},
    // The work copy holds the CR, 254 bytes of text and the terminator.
    {"fits_exactly", std::string(254, 'x'), "\r" + std::string(254, 'x')},
    {"one_byte_too_many", std::string(255, 'x'), "\r" + std::string(254, 'x')},
    {"long_text_cut", std::string(400, 'x'), "\r" + std::string(254, 'x')},
    {"long_text_filtered_then_cut", std::string(300, 'x') + "\r\n\r\n",
     "\r" + std::string(254, 'x')},
};

// Whatever the input, the CR plus the text is held to 255 bytes at most.
TEST_F(MessageBoxTest, ExplanationIsFilteredAndCut) {
  for (const auto& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    ui_.alerts.clear();
    MessageBox(0, c.text.c_str(), "caption", 0);
    ASSERT_EQ(ui_.alerts.size(), 1u);
    EXPECT_EQ(ui_.alerts[0].explanation, c.explanation);
    EXPECT_LE(ui_.alerts[0].explanation.size(), 255u);
  }
}

// Of 400 bytes of CR LF pairs, only the first pair survives the filter, giving "\r\r\n".
TEST_F(MessageBoxTest, LongRunOfLineBreaksStaysInsideTheWorkCopy) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "\r\n";
  MessageBox(0, text.c_str(), "caption", 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].explanation, "\r\r\n");
}

// The filter must not compare the first two bytes with the bytes before the text pointer; if it
// did, the leading CR LF would be dropped as a repeat.
TEST_F(MessageBoxTest, FilterLooksOnlyInsideTheText) {
  // The text starts two bytes into a buffer whose earlier bytes equal its first two.
  const char buffer[] = "\r\n\r\nA";
  MessageBox(0, buffer + 2, "caption", 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].explanation, "\r\r\nA");
}

// A 300-byte caption keeps its first 255 bytes, a caption of exactly 255 bytes is kept whole, and
// high bytes are passed through without conversion.
TEST_F(MessageBoxTest, CaptionIsCutAt255Bytes) {
  const std::string caption = std::string(255, 'c') + std::string(45, 'd');
  ASSERT_EQ(caption.size(), 300u);
  MessageBox(0, "text", caption.c_str(), 0);
  MessageBox(0, "text", caption.substr(0, 255).c_str(), 0);
  MessageBox(0, "text", "Caf\x8E", 0);
  ASSERT_EQ(ui_.alerts.size(), 3u);
  EXPECT_EQ(ui_.alerts[0].headline, caption.substr(0, 255));
  EXPECT_EQ(ui_.alerts[1].headline, caption.substr(0, 255));
  EXPECT_EQ(ui_.alerts[2].headline, "Caf\x8E");  // Mac Roman bytes as they are
}

// show_error puts the title in the headline and the message in the explanation, after the usual
// leading CR, and shows it as a caution with a single OK button.
TEST_F(MessageBoxTest, ShowErrorShowsTitleAsCaptionWithCautionAndOk) {
  show_error("KLT50 Port 1", "Error opening midi input device.");
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].headline, "KLT50 Port 1");
  EXPECT_EQ(ui_.alerts[0].explanation, "\rError opening midi input device.");
  EXPECT_EQ(ui_.alerts[0].kind, AlertKind::kCaution);
  EXPECT_EQ(ui_.alerts[0].buttons, AlertButtons::kOk);
}

}  // namespace
