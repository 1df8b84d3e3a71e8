/*
 * Decodes, encodes and measures UTF-8, UTF-16 and UTF-32 text. UTF-8 input passes through
 * wellFormedLength before combine puts its bits together, and UTF-16 input passes through
 * utf16Decode. The bulk functions stop at the first terminator or malformed unit and return how
 * far they got, without telling the two apart unless they have an output for it.
 */
#include "vncore/Utf.h"

#include <cstdint>

#include "vncore/TextEncoding.h"

namespace Core {
namespace {

// Added to a byte that can't be decoded, so 0xFF comes back as 0xEEFF and the byte can be
// recovered from the low eight bits.
constexpr char32_t undecodableBase = 0xEE00;

// Length of the well-formed sequence at bytes within remaining, or 0. Continuation bytes are
// checked one by one, so a terminator ends the check before anything behind it is read.
std::size_t wellFormedLength(const unsigned char* bytes, std::size_t remaining) {
  if (remaining == 0) {
    return 0;
  }
  const unsigned lead = bytes[0];
  unsigned low = 0x80;
  unsigned high = 0xBF;
  std::size_t length = 0;
  if (lead < 0x80) {
    return 1;
  } else if (lead < 0xC2) {
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start an overlong form of
    // a character below 0x80.
    return 0;
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a value under 0x800.
    low = lead == 0xE0 ? 0xA0 : low;
    // After 0xED a second byte above 0x9F would encode a surrogate, 0xD800 to 0xDFFF.
    high = lead == 0xED ? 0x9F : high;
  } else if (lead < 0xF5) {
    length = 4;
    // The same two limits for four bytes: 0xF0 needs 0x90 or more to reach 0x10000, and 0xF4
    // allows at most 0x8F to stay within 0x10FFFF.
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return 0;
  }
  if (remaining < length) {
    return 0;
  }
  for (std::size_t at = 1; at < length; ++at) {
    const unsigned byte = bytes[at];
    if (byte < low || byte > high) {
      return 0;
    }
    // The narrowed range holds for the second byte only.
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// Expects a length from wellFormedLength. E2 82 AC gives 0x2 from the lead byte, then 0x82, then
// 0x20AC.
char32_t combine(const unsigned char* bytes, std::size_t length) {
  static constexpr unsigned leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t codePoint = bytes[0] & leadMask[length];
  for (std::size_t at = 1; at < length; ++at) {
    codePoint = (codePoint << 6) | (bytes[at] & 0x3F);
  }
  return codePoint;
}

bool isHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

// A malformed sequence moves the cursor by one byte, so a caller's loop still makes progress. With
// nothing remaining, the cursor stays and no byte is read.
char32_t utf8Decode(const char*& cursor, std::size_t remaining, bool& ok) {
  ok = false;
  if (remaining == 0) {
    return undecodableBase;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(cursor);
  const std::size_t length = wellFormedLength(bytes, remaining);
  if (length == 0) {
    ++cursor;
    return undecodableBase + bytes[0];
  }
  cursor += length;
  ok = true;
  return combine(bytes, length);
}

bool isLegalUtf8(const char* bytes, std::size_t length) {
  // The length must match exactly, so a valid character followed by further bytes is refused.
  return bytes != nullptr && length >= 1 && length <= 4 &&
         wellFormedLength(reinterpret_cast<const unsigned char*>(bytes), length) == length;
}

std::size_t utf8Length(char32_t codePoint) {
  if (codePoint < 0x80) {
    return 1;
  } else if (codePoint < 0x800) {
    return 2;
  } else if (codePoint <= 0xFFFF) {
    return 3;
  } else if (codePoint < 0x110000) {
    return 4;
  }
  return 0;
}

std::size_t utf8Encode(char* buffer, char32_t codePoint) {
  static constexpr unsigned leadMark[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  const std::size_t length = utf8Length(codePoint);
  if (buffer != nullptr && length != 0) {
    // Fills from the last byte back, six bits at a time, until the rest fits the lead byte. 0x20AC
    // writes AC, then 82, then E2. The caller must have room for utf8Length bytes, and no
    // terminator is added.
    for (std::size_t at = length - 1; at > 0; --at) {
      buffer[at] = static_cast<char>(0x80 | (codePoint & 0x3F));
      codePoint >>= 6;
    }
    buffer[0] = static_cast<char>(leadMark[length] | codePoint);
  }
  return length;
}

// Returns 0 for an empty input, a terminator and an unpaired surrogate alike, and leaves the
// cursor where it was.
char32_t utf16Decode(const char16_t*& cursor, std::size_t remaining) {
  if (remaining == 0) {
    return 0;
  }
  const char32_t unit = cursor[0];
  if (unit == 0 || isLowSurrogate(unit)) {
    return 0;
  }
  if (!isHighSurrogate(unit)) {
    ++cursor;
    return unit;
  }
  if (remaining < 2 || !isLowSurrogate(cursor[1])) {
    return 0;
  }
  const char32_t low = cursor[1];
  cursor += 2;
  // D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
  return (unit - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
}

std::size_t utf16ToCodePoints(char32_t* destination, std::size_t capacity, const char16_t* cursor,
                              std::size_t remaining) {
  std::size_t count = 0;
  if (cursor == nullptr) {
    return 0;
  }
  // Without a destination the capacity is ignored and the code points are only counted.
  while (remaining > 0 && (destination == nullptr || count < capacity)) {
    const char16_t* start = cursor;
    const char32_t codePoint = utf16Decode(cursor, remaining);
    if (codePoint == 0) {
      break;
    }
    remaining -= static_cast<std::size_t>(cursor - start);
    if (destination != nullptr) {
      destination[count] = codePoint;
    }
    ++count;
  }
  return count;
}

std::size_t codePointsToUtf8(char* buffer, std::size_t capacity, const char32_t* cursor, std::size_t remaining) {
  std::size_t bytes = 0;
  if (cursor == nullptr) {
    return 0;
  }
  for (; remaining > 0 && isScalarValue(*cursor); --remaining, ++cursor) {
    const std::size_t length = utf8Length(*cursor);
    if (buffer != nullptr) {
      // bytes never exceeds capacity, so the subtraction can't wrap. A character that does not fit
      // whole ends the copy.
      if (capacity - bytes < length) {
        break;
      }
      utf8Encode(buffer + bytes, *cursor);
    }
    bytes += length;
  }
  return bytes;
}

namespace {

// Bytes of at most maxCharacters whole characters within the limit, before a terminator or an
// undecodable sequence.
std::size_t walkUtf8(const char* text, std::size_t bytes, std::size_t maxCharacters, std::size_t* charactersOut) {
  std::size_t characters = 0;
  std::size_t at = 0;
  if (text != nullptr) {
    const auto* units = reinterpret_cast<const unsigned char*>(text);
    while (characters < maxCharacters && at < bytes && units[at] != 0) {
      const std::size_t length = wellFormedLength(units + at, bytes - at);
      if (length == 0) {
        break;
      }
      at += length;
      ++characters;
    }
  }
  if (charactersOut != nullptr) {
    *charactersOut = characters;
  }
  return at;
}

// Units of at most maxCharacters whole characters within the limit, before a terminator or a
// malformed surrogate.
std::size_t walkUtf16(const char16_t* text, std::size_t units, std::size_t maxCharacters, std::size_t* charactersOut) {
  std::size_t characters = 0;
  const char16_t* cursor = text;
  if (text != nullptr) {
    // A failed decode leaves the cursor in place, so the distance from text covers whole
    // characters only.
    while (characters < maxCharacters && utf16Decode(cursor, units - static_cast<std::size_t>(cursor - text)) != 0) {
      ++characters;
    }
  }
  if (charactersOut != nullptr) {
    *charactersOut = characters;
  }
  return static_cast<std::size_t>(cursor - text);
}

}  // namespace

std::size_t utf8BytesFor(const char* text, std::size_t bytes, std::size_t characters) {
  return walkUtf8(text, bytes, characters, nullptr);
}

std::size_t utf8Measure(const char* text, std::size_t bytes, std::size_t* charactersOut) {
  return walkUtf8(text, bytes, SIZE_MAX, charactersOut);
}

std::size_t utf16UnitsFor(const char16_t* text, std::size_t units, std::size_t characters) {
  return walkUtf16(text, units, characters, nullptr);
}

std::size_t utf16Measure(const char16_t* text, std::size_t units, std::size_t* charactersOut) {
  return walkUtf16(text, units, SIZE_MAX, charactersOut);
}

// Returns the index where the walk stopped. Reaching the terminator or the limit leaves the text
// valid, while a bad value clears the flag and its index is returned.
std::size_t utf32Measure(const char32_t* text, std::size_t count, bool* validOut) {
  std::size_t at = 0;
  bool valid = true;
  if (text != nullptr) {
    for (; at < count && text[at] != 0; ++at) {
      if (!isScalarValue(text[at])) {
        valid = false;
        break;
      }
    }
  }
  if (validOut != nullptr) {
    *validOut = valid;
  }
  return at;
}

}  // namespace Core
