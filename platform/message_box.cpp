// MessageBox: the Win32 flags and result codes over the user interface's standard alert.
#include <cstring>

#include "host/host.h"
#include "platform/maclib.h"

namespace {

constexpr std::uint32_t kCautionFirst = MB_ICONHAND;  // wins over the note icon
constexpr std::uint32_t kNote = MB_ICONASTERISK;
constexpr std::uint32_t kCautionAny = MB_ICONEXCLAMATION;  // 0x10 or 0x20

constexpr std::size_t kPascalSize = 256;  // one length byte and at most 255 bytes of text
constexpr std::size_t kWorkSize = 256;    // leading CR, filtered text and terminator
constexpr char kCarriageReturn = '\r';

using PascalString = unsigned char[kPascalSize];

// A NUL-terminated string as a length-prefixed one, cut at 255 bytes.
void CopyCStringToPascal(const char* source, PascalString& destination) {
  const std::size_t length = strnlen(source, kPascalSize - 1);
  destination[0] = static_cast<unsigned char>(length);
  std::memcpy(destination + 1, source, length);
}

std::string_view pascal_view(const PascalString& text) {
  return {reinterpret_cast<const char*>(text + 1), text[0]};
}

host::AlertKind alert_kind(std::uint32_t flags) {
  if ((flags & kCautionFirst) != 0) return host::AlertKind::kCaution;
  if ((flags & kNote) != 0) return host::AlertKind::kNote;
  if ((flags & kCautionAny) != 0) return host::AlertKind::kCaution;
  return host::AlertKind::kPlain;
}

host::AlertButtons alert_buttons(std::uint32_t flags) {
  if ((flags & MB_YESNO) != 0) return host::AlertButtons::kYesNo;
  if ((flags & MB_OKCANCEL) != 0) return host::AlertButtons::kOkCancel;
  return host::AlertButtons::kOk;
}

// The explanation: a CR, then the text without each byte below 32 (read as signed, so also
// 0x80..0xFF) that equals the byte two places before it in the input. This turns "\r\n\r\n" into
// "\r\n". Text beyond the work copy's room is cut; the copy is always terminated.
void build_explanation(const char* text, char (&work)[kWorkSize]) {
  std::size_t used = 0;
  work[used++] = kCarriageReturn;
  for (std::size_t i = 0; text[i] != '\0' && used < kWorkSize - 1; ++i) {
    const bool dropped = i >= 2 && static_cast<signed char>(text[i]) < 32 && text[i] == text[i - 2];
    if (!dropped) work[used++] = text[i];
  }
  work[used] = '\0';
}

// Button 2 is the cancel button. No button at all (0: end of input, no display) reads as the
// answer that changes nothing: No or Cancel where there is a choice, OK where there is none.
int result_code(host::AlertButtons buttons, int button) {
  switch (buttons) {
    case host::AlertButtons::kYesNo:
      return (button == 2 || button == 0) ? IDNO : IDYES;
    case host::AlertButtons::kOkCancel:
      return (button == 2 || button == 0) ? IDCANCEL : IDOK;
    case host::AlertButtons::kOk:
      break;
  }
  return button == 2 ? IDCANCEL : IDOK;
}

}  // namespace

void MessageBoxDetail(const char* detail) {
  host::ui().set_alert_detail(mac_roman_to_utf8(detail != nullptr ? detail : ""));
}

int MessageBox(WindowRef /*window: alerts are application-modal*/, const char* text,
               const char* caption, std::uint32_t flags) {
  const host::AlertKind kind = alert_kind(flags);
  const host::AlertButtons buttons = alert_buttons(flags);

  PascalString headline;
  CopyCStringToPascal(caption != nullptr ? caption : "", headline);

  char work[kWorkSize];
  build_explanation(text != nullptr ? text : "", work);
  PascalString explanation;
  CopyCStringToPascal(work, explanation);

  const int button =
      host::ui().standard_alert(kind, pascal_view(headline), pascal_view(explanation), buttons);
  return result_code(buttons, button);
}
