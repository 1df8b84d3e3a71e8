/*
 * Reads caller text within a bound and maps it between bytes and UTF-16 by value, one unit for
 * each byte.
 */
#include "NarrowText.h"

namespace win32 {

std::optional<std::string> readBoundedText(const char* text, std::size_t maximum) {
  std::size_t length = 0;
  while (text[length] != 0) {
    if (++length > maximum) {
      return std::nullopt;
    }
  }
  return std::string(text, length);
}

std::u16string widenLatin1(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (const char c : text) {
    // Without the unsigned step, 0xE9 would widen to 0xFFE9 where char is signed.
    wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return wide;
}

std::string narrowLatin1(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const char16_t unit : text) {
    narrow += unit <= 0xFF ? static_cast<char>(unit) : '?';
  }
  return narrow;
}

}  // namespace win32
