/*
 * Converts UTF-16 to UTF-8 one character at a time: utf16ToUtf8 joins surrogate pairs into a code
 * point, and appendUtf8 encodes it in one to four bytes or refuses it at the byte limit.
 */
#include "Utf16Text.h"

namespace nt::detail {
namespace {

// Appends the encoding of code, unless it would exceed maxBytes; false then.
bool appendUtf8(std::string& out, char32_t code, std::size_t maxBytes) {
  char bytes[4];
  std::size_t count;
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    count = 1;
  } else if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    count = 2;
  } else if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    count = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
    count = 4;
  }
  // Tested before anything is appended, so no character is split: with 2 bytes in out and maxBytes
  // 4, the 3 bytes of U+20AC are refused.
  if (out.size() + count > maxBytes) {
    return false;
  }
  out.append(bytes, count);
  return true;
}

}  // namespace

std::string utf16ToUtf8(const WCHAR* text, std::size_t units, std::size_t maxBytes) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t code = text[i];
    // The bound is tested before text[i + 1] is read, so a high surrogate in last place counts as
    // unpaired.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (!appendUtf8(out, code, maxBytes)) {
      break;
    }
  }
  return out;
}

std::size_t utf16Length(const WCHAR* text) {
  std::size_t units = 0;
  while (text[units] != 0) {
    ++units;
  }
  return units;
}

}  // namespace nt::detail
