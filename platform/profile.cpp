// Settings files in the classic ini layout: "[section]" headers and "key=value" lines. Every call
// reads the file from the first line to the last; the last matching line wins.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/system.h"
#include "platform/maclib.h"

namespace {

constexpr std::size_t kLineSize = 512;    // one read takes at most 511 bytes
constexpr std::size_t kNameSize = 128;    // section name and key: at most 127 bytes each
constexpr std::size_t kNumberSize = 256;  // GetPrivateProfileInt's default text and result
constexpr int kNumberSizeInt = static_cast<int>(kNumberSize);

// Character tests read the byte as signed, so 0x80..0xFF count as control bytes.
bool is_control(char c) {
  return static_cast<signed char>(c) < 32;
}
bool is_blank(char c) {
  return static_cast<signed char>(c) <= 32;
}

// Copies at most `length` bytes of `text` into `out` (capacity `size`), cutting what does not fit.
void copy_span(char* out, std::size_t size, const char* text, std::size_t length) {
  if (size == 0) return;
  const std::size_t kept = length < size ? length : size - 1;
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

// Length of the run of `text` before the first control byte or `stop`.
std::size_t run_length(const char* text, char stop) {
  std::size_t i = 0;
  while (!is_control(text[i]) && text[i] != stop) ++i;
  return i;
}

// The section named by a header line: the text after "[" up to the first "]" or control byte.
void read_header(const char* line, char (&section)[kNameSize]) {
  const char* name = line + 1;
  copy_span(section, kNameSize, name, run_length(name, ']'));
}

// Splits a key line at its first "=". False when a control byte (or the end) comes first: such a
// line has no key and matches none.
bool split_key_line(const char* line, char (&key)[kNameSize], const char** value,
                    std::size_t* value_length) {
  const std::size_t key_length = run_length(line, '=');
  if (line[key_length] != '=') return false;
  copy_span(key, kNameSize, line, key_length);
  *value = line + key_length + 1;
  *value_length = run_length(*value, '\0');
  return true;
}

}  // namespace

int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                            char* result, int size, const char* fileName) {
  const std::size_t result_size = size > 0 ? static_cast<std::size_t>(size) : 0;
  copy_text(result, result_size, defaultValue);
  if (section == nullptr) section = "";
  if (key == nullptr) key = "";

  std::FILE* file = host::open_file(fileName, false);
  if (file == nullptr) return 0;

  char line[kLineSize];
  char current_section[kNameSize] = "";
  char line_key[kNameSize];
  // A name longer than its buffer is cut when read from the file, and the requested names are
  // compared in full, so a requested name of 128 bytes or more never matches.
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (is_blank(line[0])) continue;
    if (line[0] == '[') {
      read_header(line, current_section);
      continue;
    }
    if (std::strcmp(current_section, section) != 0) continue;
    const char* value = nullptr;
    std::size_t value_length = 0;
    if (!split_key_line(line, line_key, &value, &value_length)) continue;
    if (std::strcmp(line_key, key) != 0) continue;
    copy_span(result, result_size, value, value_length);
  }
  std::fclose(file);
  return 0;
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                         const char* fileName) {
  char default_text[kNumberSize];
  std::snprintf(default_text, sizeof default_text, "%d", defaultValue);
  char result[kNumberSize];
  GetPrivateProfileString(section, key, default_text, result, kNumberSizeInt, fileName);
  // atoi's reading (leading white space, optional sign, digits up to the first non-digit, 0 when
  // there are none), but a number beyond the range of int is held at the nearest end of it
  // rather than left undefined.
  const long number = std::strtol(result, nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}
