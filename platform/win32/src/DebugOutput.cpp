/*
 * Passes debug text to the machine's log sink. Narrow text goes there as it is; wide text is first
 * decoded from UTF-16 into code points, which appendUtf8 encodes one at a time. Null text writes
 * nothing.
 */
#include "win32/DebugOutput.h"

#include <string>

#include "machine/LogSink.h"

namespace {

// The ranges follow UTF-8's lengths of one to four bytes: 0x20AC takes the third branch and
// becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text != nullptr) {
    machine::LogSink::instance().write(text);
  }
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) {
    return;
  }
  std::string utf8;
  for (const WCHAR* p = text; *p != 0; ++p) {
    char32_t code = *p;
    // Looking at p[1] stays within the string, since at worst it is the terminator. The pair D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step keeps its second
    // half from being read again.
    if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character stands in
      // for it.
      code = 0xFFFD;
    }
    appendUtf8(utf8, code);
  }
  machine::LogSink::instance().write(utf8);
}
