/*
 * Reduces an encoding value to one of four supported ones, with Latin1 as the fallback, and gives
 * the bytes per code unit for it.
 */
#include "vncore/TextEncoding.h"

namespace Core {

Encoding validEncoding(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Utf16:
    case Encoding::Utf32:
      return encoding;
    default:
      return Encoding::Latin1;
  }
}

std::size_t unitSize(Encoding encoding) {
  switch (validEncoding(encoding)) {
    case Encoding::Utf16:
      return 2;
    case Encoding::Utf32:
      return 4;
    default:
      return 1;
  }
}

}  // namespace Core
