// The alert text filter: MessageBox with the scripted interface. The explanation it passes on
// starts with a CR and holds at most 255 bytes: the text's bytes in order, where only bytes
// below 32 (read as signed) may be left out, and, short of the cut, nothing else; the headline is
// the caption cut at 255 bytes; the answer is one of the buttons shown. The detailed text given
// with MessageBoxDetail reaches the interface as UTF-8 that converts back to the same bytes.
//
// Input: the flags (a byte), the button the interface answers with (a byte, modulo 5, minus 1:
// -1 to 3), the caption and the detail as NUL-terminated strings, then the text.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/ui/scripted_ui.h"
#include "platform/maclib.h"

namespace {

constexpr std::size_t kMaxPascalText = 255;
constexpr int kButtonChoices = 5;

struct Host {
  host::VirtualClock clock;
  host::ScriptedUi ui;
  host::Installed installed{&clock, &ui, nullptr};
};

bool droppable(char byte) {
  return static_cast<signed char>(byte) < 32;
}

// Whether `explanation` is "\r" and then `text` with nothing but droppable bytes left out, cut at
// the 255-byte limit (where the rest of the text may be anything).
bool filtered_from(const std::string& explanation, const std::string& text) {
  if (explanation.empty() || explanation[0] != '\r') return false;
  std::size_t kept = 1;
  for (const char byte : text) {
    if (kept < explanation.size() && explanation[kept] == byte) {
      ++kept;
    } else if (kept == kMaxPascalText) {
      return true;  // the cut: what follows is not shown
    } else if (!droppable(byte)) {
      return false;
    }
  }
  return kept == explanation.size();
}

bool answer_fits(int result, std::uint32_t flags) {
  if ((flags & MB_YESNO) != 0) return result == IDYES || result == IDNO;
  return result == IDOK || result == IDCANCEL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host* const rig = new Host;
  host::ScriptedUi& ui = rig->ui;
  ui.alerts.clear();
  ui.log.clear();

  fuzz::Reader in(data, size);
  const std::uint32_t flags = in.byte();
  ui.answers = {in.byte() % kButtonChoices - 1};
  const std::string caption = in.c_string();
  const std::string detail = in.c_string();
  const std::string text = in.c_string();

  MessageBoxDetail(detail.c_str());
  const int result = MessageBox(0, text.c_str(), caption.c_str(), flags);

  FUZZ_CHECK(ui.alerts.size() == 1);
  const host::ScriptedUi::AlertRecord& alert = ui.alerts.front();
  FUZZ_CHECK(alert.explanation.size() <= kMaxPascalText);
  FUZZ_CHECK(filtered_from(alert.explanation, text));
  FUZZ_CHECK(alert.headline == caption.substr(0, kMaxPascalText));
  FUZZ_CHECK(answer_fits(result, flags));

  std::vector<char> back(detail.size() + 1);
  FUZZ_CHECK(host::utf8_to_mac_roman(alert.detail, back.data(), back.size()));
  FUZZ_CHECK(std::string(back.data()) == detail);
  return 0;
}
