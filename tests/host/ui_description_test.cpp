// The interface description read without Qt: the shipped main.ui, what a vendor may change in it,
// and descriptions that are broken.
#include "host/ui/ui_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "host/system.h"
#include "tests/host/control_id_forms.h"

namespace {

using host::ControlId;
using host::four_char_code;
using host::read_ui_window;
using host::UiControl;

// These are the IDs control_id_forms.h gives the progress bar and the status label; the form test
// compares what each description yields against them.
constexpr ControlId kBar{four_char_code("VEXA"), 132};
constexpr ControlId kStatus{four_char_code("VEXA"), 133};

// Reads main.ui in binary so no line endings are translated; if the file cannot be opened the
// string comes back empty, which the first test reports as unreadable rather than as a parse
// failure.
std::string shipped_description() {
  // The directory macro is joined straight to the file name, so it has to end in a separator.
  std::ifstream file(std::string(KLT50_RESOURCES_DIR) + "main.ui", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A description of one window holding `body`, with its layout's numbers.
std::string description(const std::string& body) {
  // The layout sets spacing to 3 but no margins, so the margins read from this description are the
  // reader's defaults, 11 as the second test expects.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- made by hand -->
<ui version="4.0">
 <widget class="QWidget" name="MainWindow">
  <property name="windowTitle"><string>T</string></property>
  <layout class="QVBoxLayout" name="l">
   <property name="spacing"><number>3</number></property>
   )" + body +
         R"(
  </layout>
 </widget>
</ui>
)";
}

TEST(UiDescription, TheShippedWindowHasItsSizeTitleLayoutAndBothControls) {
  const std::string xml = shipped_description();
  ASSERT_FALSE(xml.empty()) << "resources/main.ui cannot be read";
  const auto window = read_ui_window(xml, "MainWindow");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "KLT50 Programmer");
  EXPECT_EQ(window->width, 440);
  EXPECT_EQ(window->height, 100);
  EXPECT_EQ(window->left_margin, 20);
  EXPECT_EQ(window->top_margin, 20);
  EXPECT_EQ(window->right_margin, 20);
  EXPECT_EQ(window->bottom_margin, 20);
  EXPECT_EQ(window->spacing, 12);
  // Controls come in document order: the label is listed before the bar, so the label is index 0.
  ASSERT_EQ(window->controls.size(), 2u);
  const UiControl& status = window->controls[0];
  const UiControl& bar = window->controls[1];
  EXPECT_EQ(status.kind, UiControl::Kind::kLabel);
  ASSERT_TRUE(status.id.has_value());
  EXPECT_EQ(status.id->signature, four_char_code("VEXA"));
  EXPECT_EQ(status.id->id, 133);
  EXPECT_EQ(bar.kind, UiControl::Kind::kProgressBar);
  ASSERT_TRUE(bar.id.has_value());
  EXPECT_EQ(bar.id->id, 132);
  EXPECT_EQ(bar.minimum, 0);
  EXPECT_EQ(bar.maximum, 100);
  // A window name no widget bears gives nullopt, not an empty window.
  EXPECT_FALSE(read_ui_window(xml, "OtherWindow").has_value());
}

TEST(UiDescription, ControlsAnywhereInsideWithTheirPropertiesAndReferences) {
  // The controls sit inside a QFrame's own layout, so they are found at any depth; the bar uses
  // single-quoted attributes, and its maximum has spaces around the number.
  const auto window = read_ui_window(
      description(R"(<item><widget class="QFrame" name="f"><layout class="QHBoxLayout" name="h">
      <item><widget class="QLabel" name="a">
        <property name="text"><string>Caf&#xE9; &amp; &#8364; &lt;ok&gt;</string></property>
        <property name="controlSignature" stdset="0"><number>1447385153</number></property>
        <property name="controlNumber" stdset="0"><number>7</number></property>
      </widget></item>
      <item><widget class='QProgressBar' name='b'>
        <property name="minimum"><number>-5</number></property>
        <property name="maximum"><number> 250 </number></property>
        <property name="value"><number>9</number></property>
        <property name="controlSignature" stdset="0"><string>VEX</string></property>
        <property name="controlNumber" stdset="0"><number>8</number></property>
      </widget></item>
      <item><widget class="QPushButton" name="ignored"/></item>
      </layout></widget></item>)"),
      "MainWindow");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->spacing, 3);
  EXPECT_EQ(window->left_margin, 11) << "Qt's default";
  // The QPushButton is not one of the kinds read, so only the label and the bar are collected.
  ASSERT_EQ(window->controls.size(), 2u);
  // The character references and entities come out as UTF-8: é is C3 A9 and € is E2 82 AC.
  EXPECT_EQ(window->controls[0].text, "Caf\xC3\xA9 & \xE2\x82\xAC <ok>");
  ASSERT_TRUE(window->controls[0].id.has_value());
  EXPECT_EQ(window->controls[0].id->signature, four_char_code("VEXA")) << "as a number";
  EXPECT_EQ(window->controls[0].id->id, 7);
  EXPECT_EQ(window->controls[1].minimum, -5);
  EXPECT_EQ(window->controls[1].maximum, 250);
  EXPECT_EQ(window->controls[1].value, 9);
  // A valid number does not rescue a signature of the wrong length; the whole ID is absent.
  EXPECT_FALSE(window->controls[1].id.has_value()) << "a signature of three characters";
}

// Every form of a control ID that an interface reads: the signature as four characters or as its
// code ("0x56455841" included), the number as a number or a text; what is neither gives no ID.
TEST(UiDescription, AControlIdIsReadInEveryFormTheInterfacesRead) {
  // Each form writes the bar's ID properties differently, while the label keeps kStatus in every
  // form, so only the bar's result may change between forms.
  for (const klt50_test::ControlIdForm& form : klt50_test::kControlIdForms) {
    SCOPED_TRACE(klt50_test::control_id_properties(form));
    const auto window = read_ui_window(klt50_test::description_with_bar(form), "MainWindow");
    ASSERT_TRUE(window.has_value());
    ASSERT_EQ(window->controls.size(), 2u);
    const std::optional<ControlId>& id = window->controls[1].id;
    // A form that is not the bar must yield either no ID or an ID different from kBar.
    EXPECT_EQ(id == kBar, form.is_bar);
    EXPECT_EQ(window->controls[0].id, std::optional<ControlId>(kStatus));
  }
}

// The properties' values as an interface that reads the description its own way hands them over:
// the element's name and text.
TEST(UiDescription, AControlIdFromPropertyValues) {
  using host::control_id;
  using host::PropertyValue;
  // A PropertyValue is the element's name, used as its type, paired with its text.
  const PropertyValue vexa{"string", "VEXA"};
  EXPECT_EQ(control_id(vexa, PropertyValue{"number", "-7"}),
            std::optional<ControlId>({four_char_code("VEXA"), -7}));
  // The signature takes the full unsigned 32-bit range, and a number given as hex text may reach
  // INT32_MAX.
  EXPECT_EQ(control_id(PropertyValue{"uint", "4294967295"}, PropertyValue{"string", "0x7FFFFFFF"}),
            std::optional<ControlId>({0xFFFFFFFFu, 0x7FFFFFFF}));
  // The number takes INT32_MIN through a longlong element, so the number range is exactly that of
  // a signed 32-bit value.
  EXPECT_EQ(control_id(PropertyValue{"string", "0"}, PropertyValue{"longlong", "-2147483648"}),
            std::optional<ControlId>({0u, INT32_MIN}));
  // Each pair is refused: a negative signature, one of 2^32, "0x" without digits, empty text, hex
  // text inside a number element, a number one past INT32_MAX as decimal or hex, "0x-1", and a
  // bool element.
  for (const auto& [signature, number] : {
           std::pair{PropertyValue{"number", "-1"}, PropertyValue{"number", "1"}},
           std::pair{PropertyValue{"ulonglong", "4294967296"}, PropertyValue{"number", "1"}},
           std::pair{PropertyValue{"string", "0x"}, PropertyValue{"number", "1"}},
           std::pair{PropertyValue{"string", ""}, PropertyValue{"number", "1"}},
           std::pair{PropertyValue{"number", "0x56455841"}, PropertyValue{"number", "1"}},
           std::pair{vexa, PropertyValue{"longlong", "2147483648"}},
           std::pair{vexa, PropertyValue{"string", "0x80000000"}},
           std::pair{vexa, PropertyValue{"string", "0x-1"}},
           std::pair{vexa, PropertyValue{"bool", "true"}},
       }) {
    SCOPED_TRACE(std::string(signature.type) + " " + std::string(signature.text) + ", " +
                 std::string(number.type) + " " + std::string(number.text));
    EXPECT_FALSE(control_id(signature, number).has_value());
  }
  // A missing property on either side gives no ID.
  EXPECT_FALSE(control_id(std::nullopt, PropertyValue{"number", "1"}).has_value());
  EXPECT_FALSE(control_id(vexa, std::nullopt).has_value());
}

// Where every interface looks for a description: in the folder, with the system's separator.
TEST(UiDescription, TheFileOfADescription) {
  // The separator is added only when the folder does not already end in one, and an empty folder
  // gives the bare file name.
  const std::string separator(1, host::preferred_separator());
  EXPECT_EQ(host::description_path("app", "main"), "app" + separator + "main.ui");
  EXPECT_EQ(host::description_path("app/", "main"), "app/main.ui");
  EXPECT_EQ(host::description_path("", "main"), "main.ui");
#ifdef _WIN32
  // On Windows a trailing backslash also counts as an ending separator, so none is added.
  EXPECT_EQ(host::description_path("C:\\app\\", "main"), "C:\\app\\main.ui");
#endif
}

// The unaltered description must parse first, so each refusal below comes from its own change
// alone.
TEST(UiDescription, BrokenDescriptionsAreRefused) {
  const std::string good = description("");
  ASSERT_TRUE(read_ui_window(good, "MainWindow").has_value());
  // Besides malformed XML, a well-formed root other than ui, here form, is refused too.
  for (const std::string& xml : {
           std::string(""),
           good.substr(0, good.size() / 2),                       // cut short
           good + "<extra/>",                                     // a second root
           std::string("<ui><widget name=\"MainWindow\"></ui>"),  // end tag of another element
           std::string("<ui><widget name=MainWindow/></ui>"),     // unquoted attribute
           std::string("<ui><widget name=\"MainWindow\"/>&bogus;</ui>"),  // unknown entity
           std::string("<ui><widget name=\"MainWindow\"/>&#0;</ui>"),     // no character
           std::string("<ui><!-- never closed <widget name=\"MainWindow\"/></ui>"),
           std::string("<form><widget name=\"MainWindow\"/></form>"),  // not a .ui
           std::string(200, '<'),
       }) {
    SCOPED_TRACE(xml);
    EXPECT_FALSE(read_ui_window(xml, "MainWindow").has_value());
  }
  // Nesting deeper than any description is refused rather than followed.
  std::string deep = "<ui>";
  // The tags are balanced, so depth is the only thing wrong with this input.
  for (int i = 0; i < 10000; ++i) deep += "<item>";
  for (int i = 0; i < 10000; ++i) deep += "</item>";
  deep += "</ui>";
  EXPECT_FALSE(read_ui_window(deep, "MainWindow").has_value());
}

}  // namespace
