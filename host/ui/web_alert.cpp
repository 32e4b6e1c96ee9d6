// See web_alert.h.
#include "host/ui/web_alert.h"

#include "host/ui/alert_text.h"

namespace host {

WebAlert web_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                   AlertButtons buttons, std::string_view utf8_detail) {
  WebAlert alert;
  switch (kind) {
    case AlertKind::kNote:
      alert.icon = "note";
      break;
    case AlertKind::kCaution:
      alert.icon = "caution";
      break;
    case AlertKind::kPlain:
      alert.icon = "plain";
      break;
  }
  // Both texts are Mac Roman; only the explanation, passed true, has its CR, LF or CR LF breaks
  // made into the "\n" that WebAlert::text holds.
  alert.headline = alert_text_to_utf8(headline, false);
  alert.text = alert_text_to_utf8(explanation, true);
  // The detail is already UTF-8, so it is copied unchanged.
  alert.detail = std::string(utf8_detail);
  switch (buttons) {
    case AlertButtons::kOk:
      alert.buttons = {{"OK", 1}};
      break;
    case AlertButtons::kOkCancel:
      // The cancel answer 2 is listed first so that the default, 1, is shown last.
      alert.buttons = {{"Cancel", 2}, {"OK", 1}};
      break;
    case AlertButtons::kYesNo:
      alert.buttons = {{"No", 2}, {"Yes", 1}};
      break;
  }
  // Every button set holds answer 1, so the default always exists.
  alert.default_answer = 1;
  alert.escape_answer = escape_answer(buttons);
  return alert;
}

}  // namespace host
