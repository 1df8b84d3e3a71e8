/*
 * Formats printf-style text into a Sink. vformat copies literal runs and passes each conversion to
 * formatConversion, which parses flags, width, precision, length and letter in that order and
 * takes arguments from one shared list. Integers go to formatInteger, characters and strings to
 * padded, and floating-point conversions to the platform runtime in rebuilt form. An unsupported
 * letter ends formatting, and the text written before it is kept.
 */
#include "vncore/Format.h"

#include <climits>

#include "vncore/CoreString.h"
#include "vncore/PlatformLayer.h"

namespace Core {
namespace {

enum class Length { Default, Char, Short, Long, LongLong, Pointer };

bool isDigit(char character) {
  return character >= '0' && character <= '9';
}

// Reads decimal digits, saturating at INT32_MAX.
std::int32_t readNumber(const char*& cursor) {
  std::int32_t number = 0;
  while (isDigit(*cursor)) {
    const std::int32_t digit = *cursor++ - '0';
    // The test comes before the multiplication, so nothing overflows. After 214748364 a digit 7
    // still fits and gives INT32_MAX, while 8 saturates; once saturated, the number stays there.
    number = number > (INT32_MAX - digit) / 10 ? INT32_MAX : number * 10 + digit;
  }
  return number;
}

// Leaves the cursor on the conversion letter. With no modifier present nothing is consumed.
Length readLength(const char*& cursor) {
  switch (*cursor) {
    case 'h':
      if (*++cursor == 'h') {
        ++cursor;
        return Length::Char;
      }
      return Length::Short;
    case 'l':
      if (*++cursor == 'l') {
        ++cursor;
        return Length::LongLong;
      }
      return Length::Long;
    case 'z':
    case 'I':
    case 't':
      ++cursor;
      return Length::Pointer;
    default:
      return Length::Default;
  }
}

// The argument list travels inside a struct passed by reference, so each va_arg here moves it on
// for the conversions that follow.
std::uint64_t unsignedArgument(FormatArguments& arguments, Length length) {
  switch (length) {
    case Length::Char:
      // Variadic calls promote small integers to int, so the value is read at that size and then
      // narrowed: 300 with hh gives 44.
      return static_cast<std::uint8_t>(va_arg(arguments.mArgs, unsigned int));
    case Length::Short:
      return static_cast<std::uint16_t>(va_arg(arguments.mArgs, unsigned int));
    case Length::LongLong:
      return va_arg(arguments.mArgs, unsigned long long);
    case Length::Pointer:
      return va_arg(arguments.mArgs, std::uintptr_t);
    default:
      // Length::Long lands here too, as long is 32 bits on Windows.
      return va_arg(arguments.mArgs, std::uint32_t);
  }
}

std::int64_t signedArgument(FormatArguments& arguments, Length length) {
  switch (length) {
    case Length::LongLong:
      return va_arg(arguments.mArgs, long long);
    case Length::Pointer:
      return va_arg(arguments.mArgs, std::intptr_t);
    default:
      return va_arg(arguments.mArgs, std::int32_t);
  }
}

// Text longer than the width is written whole, and a width of zero or below adds nothing. "ab" in
// width 5 becomes three pads and "ab", or the reverse with FormatLeft.
void padded(Sink& sink, const char* text, std::size_t length, std::int32_t width, std::uint32_t flags) {
  const std::size_t padding =
      width > 0 && static_cast<std::size_t>(width) > length ? static_cast<std::size_t>(width) - length : 0;
  const char pad = (flags & FormatZero) != 0 ? '0' : ' ';
  if ((flags & FormatLeft) == 0) {
    sink.fill(pad, padding);
  }
  sink.write(text, length);
  if ((flags & FormatLeft) != 0) {
    sink.fill(pad, padding);
  }
}

bool isFloatLetter(char letter) {
  switch (letter) {
    case 'A':
    case 'E':
    case 'F':
    case 'G':
    case 'a':
    case 'e':
    case 'f':
    case 'g':
      return true;
    default:
      return false;
  }
}

// The runtime sees the parsed flags, width and precision, never '*' or a length modifier. The limit applies to
// the conversion as written (writtenLength characters), which the rebuilt one may be shorter than.
bool formatFloatConversion(Sink& sink, FormatArguments& arguments, std::uint32_t flags, std::int32_t width,
                           std::int32_t precision, char letter, std::size_t writtenLength) {
  // An overlong conversion is passed on with no text and length 0, so the platform layer settles
  // its outcome.
  if (writtenLength >= FloatConversionLimit) {
    return PlatformLayer::formatFloatArgument(sink, nullptr, 0, arguments);
  }
  // Large enough for the longest rebuilt form: a percent sign, five flags, two ten-digit numbers,
  // a point and the letter make 28 characters.
  char conversion[48];
  Sink text;
  text.initFixed(conversion, sizeof(conversion));
  text.putc('%');
  constexpr struct {
    std::uint32_t flag;
    char character;
  } flagCharacters[] = {
      {FormatLeft, '-'}, {FormatSign, '+'}, {FormatSpace, ' '}, {FormatAlternate, '#'}, {FormatZero, '0'}};
  for (const auto& entry : flagCharacters) {
    if ((flags & entry.flag) != 0) {
      text.putc(entry.character);
    }
  }
  // Negative means not given, so nothing is written for it. "%-*.*f" with arguments 8 and 2 is
  // rebuilt as "%-8.2f".
  if (width >= 0) {
    formatInteger(text, IntegerConversion{.mValue = static_cast<std::uint64_t>(width), .mbUnsigned = true});
  }
  if (precision >= 0) {
    text.putc('.');
    formatInteger(text, IntegerConversion{.mValue = static_cast<std::uint64_t>(precision), .mbUnsigned = true});
  }
  text.putc(letter);
  const std::size_t length = text.finish();
  return PlatformLayer::formatFloatArgument(sink, conversion, length, arguments);
}

// Formats one conversion after its '%'; returns false when formatting ends.
bool formatConversion(Sink& sink, const char*& cursor, FormatArguments& arguments) {
  // The cursor is just past the percent sign. Its address is kept to measure the conversion as
  // written, which is 6 for "%-8.2f".
  const char* const percent = cursor - 1;
  std::uint32_t flags = 0;
  // Flags may come in any order and repeat. Leading zeros are consumed here, so "%08d" yields the
  // zero flag and width 8.
  for (;; ++cursor) {
    if (*cursor == '-') {
      flags |= FormatLeft;
    } else if (*cursor == '+') {
      flags |= FormatSign;
    } else if (*cursor == ' ') {
      flags |= FormatSpace;
    } else if (*cursor == '#') {
      flags |= FormatAlternate;
    } else if (*cursor == '0') {
      flags |= FormatZero;
    } else {
      break;
    }
  }
  // Left alignment cancels zero padding; otherwise padded would put zeros after the text.
  if ((flags & FormatLeft) != 0) {
    flags &= ~FormatZero;
  }

  std::int32_t width = -1;
  if (*cursor == '*') {
    ++cursor;
    // Star arguments are taken before the value, width first and then precision, matching the
    // order in which the caller passes them.
    width = va_arg(arguments.mArgs, std::int32_t);
  } else if (isDigit(*cursor)) {
    width = readNumber(cursor);
  }

  std::int32_t precision = -1;
  if (*cursor == '.') {
    ++cursor;
    if (*cursor == '*') {
      ++cursor;
      precision = va_arg(arguments.mArgs, std::int32_t);
    } else {
      // A point without digits gives precision 0, because readNumber returns 0 when it finds none.
      precision = readNumber(cursor);
    }
    flags |= FormatPrecision;
    // A negative star precision counts as not given, so the flag set just above is taken back.
    if (precision < 0) {
      precision = -1;
      flags &= ~FormatPrecision;
    }
  }

  const Length length = readLength(cursor);
  const char letter = *cursor;
  // The format ended inside a conversion. The cursor is not advanced, so it never passes the
  // terminator.
  if (letter == 0) {
    return false;
  }
  ++cursor;

  IntegerConversion integer{.mWidth = width, .mPrecision = precision, .mFlags = flags, .mConversion = letter};
  switch (letter) {
    case 'd':
    case 'i': {
      const std::int64_t value = signedArgument(arguments, length);
      // The magnitude is formed in unsigned arithmetic, because negating the smallest int64_t as a
      // signed value would overflow.
      integer.mValue = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
      integer.mSign = value < 0 ? '-' : 0;
      formatInteger(sink, integer);
      return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      integer.mValue = unsignedArgument(arguments, length);
      integer.mbUnsigned = true;
      integer.mRadix = letter == 'u' ? 10 : letter == 'o' ? 8 : 16;
      integer.mbUpperCase = letter == 'X';
      formatInteger(sink, integer);
      return true;
    case 'p':
    case 'P':
      integer.mValue = reinterpret_cast<std::uintptr_t>(va_arg(arguments.mArgs, void*));
      integer.mbUnsigned = true;
      integer.mRadix = 16;
      integer.mbUpperCase = true;
      // Pointers show all their digits, 16 in a 64-bit build and 8 in a 32-bit one, whatever
      // precision was written.
      integer.mPrecision = static_cast<std::int32_t>(2 * sizeof(void*));
      integer.mFlags |= FormatPrecision;
      formatInteger(sink, integer);
      return true;
    case 'c': {
      const char character = static_cast<char>(va_arg(arguments.mArgs, int));
      padded(sink, &character, 1, width, flags);
      return true;
    }
    case 's': {
      const char* text = va_arg(arguments.mArgs, const char*);
      if (text == nullptr) {
        text = "(null)";
      }
      // The precision bounds the scan itself, so "%.3s" looks at no more than three characters and
      // the text needs no terminator within them.
      const std::size_t textLength = strLength(text, precision >= 0 ? static_cast<std::size_t>(precision) : SIZE_MAX);
      padded(sink, text, textLength, width, flags);
      return true;
    }
    case 'n': {
      std::int32_t* target = va_arg(arguments.mArgs, std::int32_t*);
      if (target != nullptr) {
        *target = static_cast<std::int32_t>(sink.count());
      }
      return true;
    }
    default:
      // An unknown letter fails without taking an argument: its size is unknown, so later
      // arguments could not be located.
      return isFloatLetter(letter) && formatFloatConversion(sink, arguments, flags, width, precision, letter,
                                                            static_cast<std::size_t>(cursor - percent));
  }
}

}  // namespace

std::size_t vformat(Sink& sink, const char* format, va_list args) {
  // The sink is reset before the format is checked, so a null format still finishes as empty
  // output.
  sink.reset();
  if (format == nullptr) {
    return sink.finish();
  }
  FormatArguments arguments;
  // Works on a copy, so the caller's list is not advanced and remains the caller's to end.
  va_copy(arguments.mArgs, args);
  const char* cursor = format;
  while (*cursor != 0) {
    const char* run = cursor;
    while (*cursor != 0 && *cursor != '%') {
      ++cursor;
    }
    sink.write(run, static_cast<std::size_t>(cursor - run));
    if (*cursor == 0) {
      break;
    }
    ++cursor;
    // A doubled percent sign is handled here and takes no argument.
    if (*cursor == '%') {
      sink.putc('%');
      ++cursor;
    } else if (!formatConversion(sink, cursor, arguments)) {
      // Leaves by break, not return, so the copied list is still ended and the sink finished.
      break;
    }
  }
  va_end(arguments.mArgs);
  return sink.finish();
}

std::size_t format(Sink& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t result = vformat(sink, format, args);
  va_end(args);
  return result;
}

std::size_t vsnprintf(char* buffer, std::size_t capacity, const char* format, va_list args) {
  Sink sink;
  sink.initFixed(buffer, capacity);
  return vformat(sink, format, args);
}

std::size_t snprintf(char* buffer, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t result = vsnprintf(buffer, capacity, format, args);
  va_end(args);
  return result;
}

}  // namespace Core
