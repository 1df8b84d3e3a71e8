// The core formatter: a printf-style interpreter writing into a Sink.
//
// Conversions d i u o x X p P c s n (and A E F G a e f g in the user build), flags - + space # 0,
// width and precision (digits or '*'), length modifiers hh h l ll z I t. l is 32 bits; z, I and t
// follow the build's pointer size. An unknown conversion letter ends the output. Formats are
// always texts of the program itself, never text that came from outside (%n writes memory).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vncore/Sink.h"

namespace Core {

enum FormatFlag : std::uint32_t {
  FormatLeft = 0x01,       // '-'
  FormatSign = 0x02,       // '+'
  FormatSpace = 0x04,      // ' '
  FormatAlternate = 0x08,  // '#'
  FormatZero = 0x10,       // '0'
  FormatPrecision = 0x20,  // a precision was given
};

// One integer conversion, built by vformat for formatInteger.
struct IntegerConversion {
  std::int32_t mWidth = -1;      // -1 absent
  std::int32_t mPrecision = -1;  // -1 absent
  std::uint32_t mFlags = 0;
  char mConversion = 'd';
  std::uint64_t mValue = 0;  // magnitude
  std::int32_t mRadix = 10;
  bool mbUnsigned = false;
  char mSign = 0;  // 0, '-', '+' or ' '
  bool mbUpperCase = false;
};

// A va_list that can be handed on by reference.
struct FormatArguments {
  va_list mArgs;
};

// Formats into the sink and returns the sink's finish result.
std::size_t vformat(Sink& sink, const char* format, va_list args);
std::size_t format(Sink& sink, const char* format, ...);

// Formats into a fixed sink over the caller's buffer (counting without buffer or capacity); the
// text is always terminated. Returns the characters stored, or the capacity when the text did
// not fit (capacity - 1 characters and the terminator are then stored).
std::size_t vsnprintf(char* buffer, std::size_t capacity, const char* format, va_list args);
std::size_t snprintf(char* buffer, std::size_t capacity, const char* format, ...);

// Writes one integer conversion.
void formatInteger(Sink& sink, const IntegerConversion& conversion);

// Floating conversions whose text, from the '%' through the letter, is this long or longer write nothing.
inline constexpr std::size_t FloatConversionLimit = 64;

// User build only: writes one floating conversion through the runtime's formatter; a
// conversion of FloatConversionLimit characters or more writes nothing.
void formatFloat(Sink& sink, double value, const char* conversion, std::size_t length);

}  // namespace Core
