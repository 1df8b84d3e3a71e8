/*
 * Turns one IntegerConversion into characters on a Sink. The digits are built first in a local
 * buffer, because sign, prefix, precision zeros and padding can be sized only once their number is
 * known. Output then runs from left to right: spaces, prefix, sign, zeros, digits, spaces. The
 * field width is spent in just one of three places, chosen by FormatLeft and FormatZero.
 */
#include "vncore/Format.h"

namespace Core {
namespace {

constexpr char lowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char upperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::int32_t maxPrecision = 512;

std::size_t remainingWidth(std::int32_t width, std::size_t length) {
  // The sign test comes before the cast, since a negative width would turn into a huge unsigned
  // one.
  return width > 0 && static_cast<std::size_t>(width) > length ? static_cast<std::size_t>(width) - length : 0;
}

}  // namespace

void formatInteger(Sink& sink, const IntegerConversion& conversion) {
  std::uint32_t flags = conversion.mFlags;
  std::int32_t radix = conversion.mRadix;
  char sign = 0;
  if (radix == 10 && !conversion.mbUnsigned) {
    if (conversion.mSign == '-') {
      sign = '-';
    } else if ((flags & FormatSign) != 0) {
      sign = '+';
    } else if ((flags & FormatSpace) != 0) {
      sign = ' ';
    }
  } else if (radix < 2) {
    // A radix of at least 2 also bounds the digit count: a 64-bit value then needs at most the 64
    // characters of digits.
    radix = 2;
  } else if (radix > 36) {
    radix = 36;
  }

  std::int32_t precision = 1;
  if (conversion.mPrecision >= 0) {
    precision = conversion.mPrecision < maxPrecision ? conversion.mPrecision : maxPrecision;
    // As in C's printf, an explicit precision switches off zero padding to the width.
    flags &= ~FormatZero;
  }

  const char* digitSet = conversion.mbUpperCase ? upperDigits : lowerDigits;
  char digits[64];
  std::size_t digitCount = 0;
  for (std::uint64_t value = conversion.mValue; value != 0; value /= static_cast<std::uint64_t>(radix)) {
    // Digits come out lowest first, so they are stored from the end of the buffer backwards.
    digits[sizeof(digits) - 1 - digitCount++] = digitSet[value % static_cast<std::uint64_t>(radix)];
  }
  // Zero yields no digits in the loop. It prints as 0 unless the precision is 0, which leaves the
  // number empty.
  if (conversion.mValue == 0 && precision != 0) {
    digits[sizeof(digits) - 1] = '0';
    digitCount = 1;
  }
  const char* firstDigit = digits + sizeof(digits) - digitCount;

  if ((flags & FormatLeft) != 0) {
    flags &= ~FormatZero;
  }
  const std::size_t zeros =
      static_cast<std::size_t>(precision) > digitCount ? static_cast<std::size_t>(precision) - digitCount : 0;
  std::size_t length = zeros + digitCount;

  char prefix[2];
  std::size_t prefixLength = 0;
  if ((flags & FormatAlternate) != 0) {
    // Octal gets a leading 0 only if none is there yet: 8 gives 010, while 0 stays 0. The
    // digitCount test must come first, as firstDigit points past the buffer when there are no
    // digits.
    if (radix == 8 && (digitCount == 0 || *firstDigit != '0') && zeros == 0) {
      prefix[prefixLength++] = '0';
    } else if (radix == 16 && conversion.mValue != 0) {
      prefix[prefixLength++] = '0';
      // Index 33 is x or X, 23 letters after the a at index 10, so the prefix follows the case of
      // the digits.
      prefix[prefixLength++] = digitSet[33];
    }
  }
  length += prefixLength + (sign != 0 ? 1 : 0);

  std::int32_t width = conversion.mWidth;
  // For -42 in width 8 the length is 3: this writes 5 spaces, FormatZero writes 5 zeros after the
  // sign instead, and FormatLeft 5 spaces at the end. Setting width to -1 turns the later fills
  // into no-ops.
  if ((flags & (FormatLeft | FormatZero)) == 0) {
    sink.fill(' ', remainingWidth(width, length));
    width = -1;
  }
  sink.write(prefix, prefixLength);
  if (sign != 0) {
    sink.putc(sign);
  }
  if ((flags & FormatLeft) == 0) {
    sink.fill('0', remainingWidth(width, length));
    width = -1;
  }
  sink.fill('0', zeros);
  sink.write(firstDigit, digitCount);
  sink.fill(' ', remainingWidth(width, length));
}

}  // namespace Core
