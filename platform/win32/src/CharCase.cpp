/*
 * Lowercases single-byte text and UTF-16 buffers in place through one shared mapping, which covers
 * A to Z and the Latin-1 capitals 0xC0 to 0xDE; 0xD7, the multiplication sign, has no lower case.
 */
#include "win32/CharCase.h"

namespace {

unsigned lower(unsigned c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
    return c + 0x20;
  }
  return c;
}

}  // namespace

LPSTR CharLowerA(LPSTR lpsz) {
  const auto value = reinterpret_cast<ULONG_PTR>(lpsz);
  // A value this small is a character, not an address: 0x41 comes back as 0x61.
  if (value <= 0xFFFF) {
    return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(lower(value & 0xFF)));
  }
  for (char* at = lpsz; *at != 0; ++at) {
    *at = static_cast<char>(lower(static_cast<unsigned char>(*at)));
  }
  return lpsz;
}

DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (lpsz == nullptr) {
    return 0;
  }
  for (DWORD i = 0; i < cchLength; ++i) {
    lpsz[i] = static_cast<WCHAR>(lower(lpsz[i]));
  }
  return cchLength;
}
