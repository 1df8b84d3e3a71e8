/*
 * Formats a GUID as lowercase hexadecimal in braces, grouped 8-4-4-4-12.
 */
#include "nt/Guid.h"
#include "nt/GuidText.h"

namespace nt {
namespace {

void appendHex(std::u16string& text, ULONG value, int digits) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  // Starts at the highest digit and keeps leading zeros: 0x2F with 4 digits gives 002f.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text += kDigits[(value >> shift) & 0xF];
  }
}

}  // namespace

std::u16string guidText(const GUID& guid) {
  std::u16string text = u"{";
  appendHex(text, guid.Data1, 8);
  text += u'-';
  appendHex(text, guid.Data2, 4);
  text += u'-';
  appendHex(text, guid.Data3, 4);
  text += u'-';
  for (int i = 0; i < 8; ++i) {
    // Splits Data4 into its 2-byte and 6-byte groups.
    if (i == 2) {
      text += u'-';
    }
    appendHex(text, guid.Data4[i], 2);
  }
  return text + u"}";
}

}  // namespace nt
