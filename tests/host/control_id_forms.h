// The forms in which an interface description may give a control its ID, each with whether it
// gives the progress bar's (VEXA 132), shared by the tests of every interface so that each reads a
// description the same way: the reader's (ui_description_test), Win32's under wine
// (win32_ui_test), Qt's (qt_ui_test) and the terminal's (terminal_ui_test).
#pragma once

#include <string>

namespace klt50_test {

struct ControlIdForm {
  const char* signature;  // the elements inside the property "controlSignature"
  const char* number;     // and inside "controlNumber"; null: the property is left out
  bool is_bar;
};

inline constexpr ControlIdForm kControlIdForms[] = {
    // The signature as its four characters, and as its code in hexadecimal or decimal.
    {"<string>VEXA</string>", "<number>132</number>", true},
    {"<string>0x56455841</string>", "<number>132</number>", true},
    {"<string>0X56455841</string>", "<number>132</number>", true},
    {"<string> 1447385153 </string>", "<number>132</number>", true},
    {"<number>1447385153</number>", "<number>132</number>", true},
    {"<cstring>VEXA</cstring>", "<number>132</number>", true},
    {"<uint>1447385153</uint>", "<number>132</number>", true},
    {"<longlong>1447385153</longlong>", "<number>132</number>", true},
    // The number as a text, in decimal or hexadecimal.
    {"<string>VEXA</string>", "<string>132</string>", true},
    {"<string>0x56455841</string>", "<string>0x84</string>", true},
    // Another ID, or none.
    {"<number>1447385154</number>", "<number>132</number>", false},
    {"<string>VEXA</string>", "<number>133</number>", false},
    {"<string>VEX</string>", "<number>132</number>", false},
    {"<string>vexa</string>", "<number>132</number>", false},
    {"<string>VEXA</string>", nullptr, false},
    // Not a signature: a leading 0 is no octal prefix, a sign no part of a code, one that does not
    // fit 32 bits or a number element's signed 32 bits, a float, characters beyond ASCII.
    {"<string>0126042530101</string>", "<number>132</number>", false},
    {"<string>-0x56455841</string>", "<number>132</number>", false},
    {"<string>0x156455841</string>", "<number>132</number>", false},
    {"<number>3000000000</number>", "<number>132</number>", false},
    {"<double>1447385153</double>", "<number>132</number>", false},
    {"<string>VE\xC3\x84</string>", "<number>132</number>", false},
    {"<string>VEXA</string>", "<string>132 and more</string>", false},
};

// The properties of a widget that carry the ID in `form`.
inline std::string control_id_properties(const ControlIdForm& form) {
  std::string xml = std::string("<property name=\"controlSignature\" stdset=\"0\">") +
                    form.signature + "</property>";
  if (form.number != nullptr) {
    xml +=
        std::string("<property name=\"controlNumber\" stdset=\"0\">") + form.number + "</property>";
  }
  return xml;
}

// A description whose window "MainWindow" holds a status line and a progress bar, the bar marked
// with the ID in `form`.
inline std::string description_with_bar(const ControlIdForm& form) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>MainWindow</class>
 <widget class="QWidget" name="MainWindow">
  <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>80</height></rect></property>
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLabel" name="status">
    <property name="controlSignature" stdset="0"><string>VEXA</string></property>
    <property name="controlNumber" stdset="0"><number>133</number></property>
   </widget></item>
   <item><widget class="QProgressBar" name="bar">
    )") + control_id_properties(form) +
         R"(
   </widget></item>
  </layout>
 </widget>
</ui>
)";
}

}  // namespace klt50_test
