// Alert texts as our interfaces show them: Mac Roman bytes to UTF-8, with the line breaks of the
// program's messages (CR LF, CR or LF) as newlines.
#pragma once

#include <string>
#include <string_view>

#include "host/mac_roman.h"

namespace host {

// `mac_roman` as UTF-8 with each CR LF, lone CR and lone LF turned into "\n". A leading CR (the
// explanation of an alert starts with one) is dropped when `drop_leading_cr` is set.
inline std::string alert_text_to_utf8(std::string_view mac_roman, bool drop_leading_cr) {
  if (drop_leading_cr && !mac_roman.empty() && mac_roman.front() == '\r') {
    mac_roman.remove_prefix(1);
  }
  std::string lines;
  lines.reserve(mac_roman.size());
  for (std::size_t i = 0; i < mac_roman.size(); ++i) {
    if (mac_roman[i] == '\r') {
      if (i + 1 < mac_roman.size() && mac_roman[i + 1] == '\n') ++i;
      lines += '\n';
    } else {
      lines += mac_roman[i];
    }
  }
  return mac_roman_to_utf8(lines);
}

}  // namespace host
