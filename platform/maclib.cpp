// Fixed text buffers: every fixed-size text buffer in the program is filled through these two, so
// none is ever written past its end.
#include <cstring>

#include "platform/maclib.h"

bool copy_text(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return false;  // not even the terminator fits
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  const std::size_t kept = length < size ? length : size - 1;
  std::memcpy(buffer, text, kept);
  buffer[kept] = '\0';
  return kept == length;
}

bool append_text(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return false;
  const std::size_t used = strnlen(buffer, size);
  if (used == size) {
    // No terminator inside the buffer: end the text at the last byte and report the cut.
    buffer[size - 1] = '\0';
    return false;
  }
  return copy_text(buffer + used, size - used, text);
}
