/*
 * Bounded copy, append, duplicate and compare helpers for char, char16_t and char32_t text, plus
 * ASCII case and integer conversion. The public functions are thin wrappers over a few templates,
 * so limits and null handling are decided in one place. Sizes count units, not bytes, and include
 * the terminator.
 */
#include "vncore/CoreString.h"

#include <cstdint>

#include "vncore/Format.h"
#include "vncore/Memory.h"
#include "vncore/Utf.h"

namespace Core {
namespace {

// Tests the limit before reading, so text without a terminator is not read past maxUnits. Null
// counts as empty.
template <typename Unit>
std::size_t lengthOf(const Unit* text, std::size_t maxUnits) {
  std::size_t length = 0;
  if (text != nullptr) {
    while (length < maxUnits && text[length] != 0) {
      ++length;
    }
  }
  return length;
}

// Truncates to fit, terminates, and returns the units copied, not the source length: "hello" into
// size 4 leaves "hel" and returns 3. A null source yields an empty string.
template <typename Unit>
std::size_t copyText(Unit* destination, const Unit* source, std::size_t size) {
  if (destination == nullptr || size == 0) {
    return 0;
  }
  const std::size_t length = lengthOf(source, size - 1);
  for (std::size_t at = 0; at < length; ++at) {
    destination[at] = source[at];
  }
  destination[length] = 0;
  return length;
}

// The caller owns the block, which comes from Core::alloc. Null means either null input or a
// failed allocation.
template <typename Unit>
Unit* duplicateText(const Unit* text) {
  if (text == nullptr) {
    return nullptr;
  }
  const std::size_t length = lengthOf(text, SIZE_MAX);
  Unit* copy = static_cast<Unit*>(Core::alloc((length + 1) * sizeof(Unit)));
  if (copy != nullptr) {
    copyText(copy, text, length + 1);
  }
  return copy;
}

// Appends the first sourceUnits units of the source at end, within size, and terminates.
template <typename Unit>
std::size_t appendAt(Unit* destination, std::size_t end, const Unit* source, std::size_t sourceUnits) {
  for (std::size_t at = 0; at < sourceUnits; ++at) {
    destination[end + at] = source[at];
  }
  // Callers limit sourceUnits to size - end - 1, which leaves room for this terminator.
  destination[end + sourceUnits] = 0;
  return end + sourceUnits;
}

// A null on either side returns 0, the same as equal, so callers that must tell them apart check
// first.
int compareFolded(const char* a, const char* b, std::size_t n, bool fold) {
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  for (std::size_t at = 0; at < n; ++at) {
    const char left = fold ? asciiToUpper(a[at]) : a[at];
    const char right = fold ? asciiToUpper(b[at]) : b[at];
    if (left != right || left == 0) {
      // Subtracting as signed char sorts bytes from 0x80 up before ASCII: 0xC3 counts as -61. When
      // both strings end together the difference is 0.
      return static_cast<signed char>(left) - static_cast<signed char>(right);
    }
  }
  return 0;
}

}  // namespace

std::size_t strLength(const char* text, std::size_t maxUnits, std::size_t* lengthOut) {
  const std::size_t length = lengthOf(text, maxUnits);
  if (lengthOut != nullptr) {
    *lengthOut = length;
  }
  return length;
}

std::size_t strLen(const char* text) {
  return lengthOf(text, SIZE_MAX);
}

std::size_t str16Length(const char16_t* text) {
  return lengthOf(text, SIZE_MAX);
}

std::size_t str32Length(const char32_t* text) {
  return lengthOf(text, SIZE_MAX);
}

std::size_t strCopy(char* destination, const char* source, std::size_t size) {
  return copyText(destination, source, size);
}

std::size_t str16Copy(char16_t* destination, const char16_t* source, std::size_t size) {
  return copyText(destination, source, size);
}

std::size_t str32Copy(char32_t* destination, const char32_t* source, std::size_t size) {
  return copyText(destination, source, size);
}

char* strDup(const char* text) {
  return duplicateText(text);
}

char16_t* str16Dup(const char16_t* text) {
  return duplicateText(text);
}

char32_t* str32Dup(const char32_t* text) {
  return duplicateText(text);
}

std::size_t strAppend(char* destination, std::size_t size, const char* source) {
  if (destination == nullptr || source == nullptr) {
    return 0;
  }
  const std::size_t end = lengthOf(destination, size);
  // No terminator was found within size, so there is no end to append at; the buffer stays
  // untouched and size is returned.
  if (end == size) {
    return end;
  }
  // Returns the new total length. With size 8 and "abcde" in place, two units fit, so adding "xyz"
  // gives "abcdexy" and 7.
  return appendAt(destination, end, source, lengthOf(source, size - end - 1));
}

// Works like strAppend, but utf8Measure decides both where the existing text ends and how much of
// the source is taken.
std::size_t utf8Append(char* destination, std::size_t size, const char* source) {
  if (destination == nullptr || source == nullptr) {
    return 0;
  }
  const std::size_t end = utf8Measure(destination, size, nullptr);
  if (end == size) {
    return end;
  }
  return appendAt(destination, end, source, utf8Measure(source, size - end - 1, nullptr));
}

std::size_t utf16Append(char16_t* destination, std::size_t size, const char16_t* source) {
  if (destination == nullptr || source == nullptr) {
    return 0;
  }
  const std::size_t end = utf16Measure(destination, size, nullptr);
  if (end == size) {
    return end;
  }
  return appendAt(destination, end, source, utf16Measure(source, size - end - 1, nullptr));
}

std::size_t utf32Append(char32_t* destination, std::size_t size, const char32_t* source) {
  if (destination == nullptr || source == nullptr) {
    return 0;
  }
  const std::size_t end = utf32Measure(destination, size, nullptr);
  if (end == size) {
    return end;
  }
  return appendAt(destination, end, source, utf32Measure(source, size - end - 1, nullptr));
}

int strCompare(const char* a, const char* b) {
  return compareFolded(a, b, SIZE_MAX, false);
}

int strCompareN(const char* a, const char* b, std::size_t n) {
  return compareFolded(a, b, n, false);
}

int strCompareNoCase(const char* a, const char* b) {
  return compareFolded(a, b, SIZE_MAX, true);
}

int strCompareNoCaseN(const char* a, const char* b, std::size_t n) {
  return compareFolded(a, b, n, true);
}

bool isAsciiLower(char character) {
  return character >= 'a' && character <= 'z';
}

bool isAsciiUpper(char character) {
  return character >= 'A' && character <= 'Z';
}

char asciiToLower(char character) {
  return isAsciiUpper(character) ? static_cast<char>(character - 'A' + 'a') : character;
}

char asciiToUpper(char character) {
  return isAsciiLower(character) ? static_cast<char>(character - 'a' + 'A') : character;
}

// Letters run on past F, up to 35 for Z, so a caller parsing in a smaller radix must compare the
// result with it.
int digitValue(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (isAsciiUpper(character)) {
    return character - 'A' + 10;
  }
  if (isAsciiLower(character)) {
    return character - 'a' + 10;
  }
  return -1;
}

std::size_t intToText(std::int64_t value, char* buffer, std::size_t capacity, int radix, bool upperCase, int minWidth,
                      std::uint32_t flags) {
  // An unsupported radix falls back to decimal instead of failing.
  if (radix < 2 || radix > 16) {
    radix = 10;
  }
  IntegerConversion conversion;
  conversion.mWidth = minWidth;
  // No precision is set for this conversion, so a flag announcing one is dropped.
  conversion.mFlags = flags & ~static_cast<std::uint32_t>(FormatPrecision);
  conversion.mRadix = radix;
  conversion.mbUpperCase = upperCase;
  conversion.mbUnsigned = radix != 10;
  // Only decimal shows a sign. Other radices print the 64-bit two's complement pattern, so -1 in
  // radix 16 becomes sixteen F digits.
  if (radix == 10 && value < 0) {
    // Negating in unsigned arithmetic also handles the smallest value, whose magnitude
    // 9223372036854775808 does not fit in int64_t.
    conversion.mValue = 0 - static_cast<std::uint64_t>(value);
    conversion.mSign = '-';
  } else {
    conversion.mValue = static_cast<std::uint64_t>(value);
  }
  if (buffer == nullptr || capacity == 0) {
    return 0;
  }
  Sink sink;
  sink.initFixed(buffer, capacity);
  formatInteger(sink, conversion);
  const std::size_t length = sink.finish();
  // Longer results are reported as capacity - 1, the most text that fits beside a terminator.
  return length < capacity ? length : capacity - 1;
}

}  // namespace Core
