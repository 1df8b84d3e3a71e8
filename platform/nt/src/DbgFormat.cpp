/*
 * Formats a printf-style message with the Windows meaning of sizes and types, which the host's own
 * printf does not share. formatDbgPrint copies plain text and, at each '%', lets parseConversion
 * read the specification and appendConversion fetch the matching argument. Numbers are widened and
 * passed to snprintf with a rebuilt format, while text, counted strings and pointers are converted
 * here and padded by appendText. The parser and the formatters share one va_list by reference, so
 * each conversion must take exactly the arguments it names or the later ones read the wrong
 * values.
 */
#include "DbgFormat.h"

#include <cstdio>
#include <cstring>

#include "Utf16Text.h"
#include "nt/RtlString.h"

namespace nt::detail {
namespace {

// The sizes follow Windows and not the host: l means 32 bits for integers, and l and w both mean
// UTF-16 for characters and strings.
enum class Size { normal, hh, h, l, ll, pointer, maximum, longDouble, wide };

struct Conversion {
  std::string flags;
  // -1 means not given, for the width and the precision alike. It differs from 0, since "%.0f"
  // asks for no decimals and "%f" for the default number.
  int width = -1;
  int precision = -1;
  Size size = Size::normal;
  char type = 0;
};

// Reads flags, width, precision and size after the '%'; advances text to the conversion character.
Conversion parseConversion(const char*& text, va_list& arguments) {
  Conversion conversion;
  // strchr also finds the terminator of its own string, so the end of text is tested first.
  while (*text != 0 && std::strchr("-+ #0", *text) != nullptr) {
    conversion.flags += *text++;
  }
  if (*text == '*') {
    conversion.width = va_arg(arguments, int);
    ++text;
    // A negative width from '*' means left alignment, as in C: -8 becomes the flag '-' and the
    // width 8.
    if (conversion.width < 0) {
      conversion.flags += '-';
      conversion.width = -conversion.width;
    }
  } else {
    for (; *text >= '0' && *text <= '9'; ++text) {
      // The first digit replaces the -1, the later ones shift: "12" gives 0 + 1 = 1, then 1 * 10 +
      // 2 = 12. A leading 0 does not get here, as the loop above has taken it as a flag.
      conversion.width = (conversion.width < 0 ? 0 : conversion.width * 10) + (*text - '0');
    }
  }
  if (*text == '.') {
    ++text;
    // A '.' without digits means precision 0.
    conversion.precision = 0;
    if (*text == '*') {
      // A negative value from '*' counts as no precision, because the users of the field test for
      // >= 0.
      conversion.precision = va_arg(arguments, int);
      ++text;
    } else {
      for (; *text >= '0' && *text <= '9'; ++text) {
        conversion.precision = conversion.precision * 10 + (*text - '0');
      }
    }
  }
  // The longer prefixes are tested first; otherwise "I64" would be read as 'I' with the type '6',
  // and "hh" as 'h' with the type 'h'.
  if (std::strncmp(text, "I64", 3) == 0) {
    conversion.size = Size::ll;
    text += 3;
  } else if (std::strncmp(text, "I32", 3) == 0) {
    conversion.size = Size::l;
    text += 3;
  } else if (std::strncmp(text, "hh", 2) == 0) {
    conversion.size = Size::hh;
    text += 2;
  } else if (std::strncmp(text, "ll", 2) == 0) {
    conversion.size = Size::ll;
    text += 2;
  } else if (*text == 'I' || *text == 'z' || *text == 't') {
    conversion.size = Size::pointer;
    ++text;
  } else if (*text == 'h' || *text == 'l' || *text == 'j' || *text == 'L' || *text == 'w') {
    const char size = *text++;
    conversion.size = size == 'h'   ? Size::h
                      : size == 'l' ? Size::l
                      : size == 'j' ? Size::maximum
                      : size == 'L' ? Size::longDouble
                                    : Size::wide;
  }
  // At the end of the format this is 0, which formatDbgPrint takes as an unfinished conversion.
  // The text is not advanced past it here.
  conversion.type = *text;
  return conversion;
}

// Builds a format for the host's snprintf with the '*' values already filled in: flags "-", width
// 8, precision 3, size "ll" and type 'd' give "%-8.3lld".
std::string printfFormat(const Conversion& conversion, const char* size, char type) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + std::string at -O2 and above.
  std::string format(1, '%');
  format += conversion.flags;
  if (conversion.width >= 0) {
    format += std::to_string(conversion.width);
  }
  if (conversion.precision >= 0) {
    format += '.';
    format += std::to_string(conversion.precision);
  }
  format += size;
  format += type;
  return format;
}

// The first snprintf only measures. Value must be exactly the type the format names, since it goes
// through a variadic call again.
template <typename Value>
void appendFormatted(std::string& out, const std::string& format, Value value) {
  const int length = std::snprintf(nullptr, 0, format.c_str(), value);
  if (length <= 0) {
    return;
  }
  const std::size_t start = out.size();
  // One character more than the text, for the terminator snprintf writes; the last resize cuts it
  // off again.
  out.resize(start + static_cast<std::size_t>(length) + 1);
  std::snprintf(&out[start], static_cast<std::size_t>(length) + 1, format.c_str(), value);
  out.resize(start + static_cast<std::size_t>(length));
}

// Pads with spaces to the width, on the left unless the flag '-' is set: "abc" in width 6 gets
// three spaces. Text longer than the width is not cut, and the other flags have no effect here.
void appendText(std::string& out, const Conversion& conversion, const std::string& text) {
  const std::size_t width = conversion.width > 0 ? static_cast<std::size_t>(conversion.width) : 0;
  const std::size_t padding = text.size() < width ? width - text.size() : 0;
  const bool left = conversion.flags.find('-') != std::string::npos;
  if (!left) {
    out.append(padding, ' ');
  }
  out += text;
  if (left) {
    out.append(padding, ' ');
  }
}

// The precision limits how much of a string is taken: 10 units with precision 3 give 3, and
// without a precision all 10.
std::size_t limitUnits(std::size_t units, const Conversion& conversion) {
  return conversion.precision >= 0 && static_cast<std::size_t>(conversion.precision) < units
             ? static_cast<std::size_t>(conversion.precision)
             : units;
}

void appendWide(std::string& out, const Conversion& conversion, const WCHAR* text, std::size_t units) {
  // The precision counts UTF-16 units and is applied before the conversion to UTF-8. "(null)" is
  // padded like other text but not shortened.
  appendText(out, conversion, text == nullptr ? "(null)" : utf16ToUtf8(text, limitUnits(units, conversion)));
}

void appendNarrow(std::string& out, const Conversion& conversion, const char* text, std::size_t bytes) {
  appendText(out, conversion, text == nullptr ? "(null)" : std::string(text, limitUnits(bytes, conversion)));
}

void appendInteger(std::string& out, const Conversion& conversion, va_list& arguments) {
  const bool isSigned = conversion.type == 'd' || conversion.type == 'i';
  long long value;
  switch (conversion.size) {
    case Size::ll:
    case Size::maximum:
      // long long is 64 bits wide, as these sizes need, whether the conversion is signed or not.
      value = va_arg(arguments, long long);
      break;
    case Size::pointer:
      value = isSigned ? static_cast<long long>(va_arg(arguments, LONG_PTR))
                       : static_cast<long long>(va_arg(arguments, ULONG_PTR));
      break;
    default: {
      // Variadic arguments shorter than int arrive as int, and l is 32 bits here as well, so one
      // int is read for all the remaining sizes and then cut down.
      const int word = va_arg(arguments, int);
      if (conversion.size == Size::hh) {
        // The cast picks the meaning of the low byte: 0xFF is -1 for "%hhd" and 255 for "%hhu".
        value = isSigned ? static_cast<long long>(static_cast<signed char>(word)) : static_cast<unsigned char>(word);
      } else if (conversion.size == Size::h) {
        value = isSigned ? static_cast<long long>(static_cast<SHORT>(word)) : static_cast<USHORT>(word);
      } else {
        // Going through unsigned int keeps the upper half zero: -1 prints as "ffffffff" with "%x"
        // and not as sixteen digits.
        value = isSigned ? static_cast<long long>(word) : static_cast<long long>(static_cast<unsigned int>(word));
      }
    }
  }
  // The value is 64 bits wide by now, so the size is "ll" whatever the driver wrote.
  const std::string format = printfFormat(conversion, "ll", conversion.type);
  if (isSigned) {
    appendFormatted(out, format, value);
  } else {
    appendFormatted(out, format, static_cast<unsigned long long>(value));
  }
}

// Prints all digits in upper case without "0x": with 8-byte pointers 0x1A2B becomes
// "0000000000001A2B". Only the width and the flag '-' change the result.
void appendPointer(std::string& out, const Conversion& conversion, const void* pointer) {
  char digits[2 * sizeof(void*) + 1];
  std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(pointer)));
  appendText(out, conversion, digits);
}

// Formats one conversion; false when the type is not one, and the text is copied as it stands.
bool appendConversion(std::string& out, const Conversion& conversion, va_list& arguments) {
  const bool wide = conversion.size == Size::wide || conversion.size == Size::l;
  switch (conversion.type) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      appendInteger(out, conversion, arguments);
      return true;
    case 'c':
    case 'C': {
      const int code = va_arg(arguments, int);
      // The capital types are wide by default, and the size h makes them narrow: "%C" takes a
      // UTF-16 unit, "%hC" a char. The same holds for "%S" and "%hS" below.
      if (wide || (conversion.type == 'C' && conversion.size != Size::h)) {
        const WCHAR character = static_cast<WCHAR>(code);
        appendWide(out, conversion, &character, 1);
      } else {
        appendText(out, conversion, std::string(1, static_cast<char>(code)));
      }
      return true;
    }
    case 's':
    case 'S':
      if (wide || (conversion.type == 'S' && conversion.size != Size::h)) {
        const auto* text = va_arg(arguments, const WCHAR*);
        appendWide(out, conversion, text, text != nullptr ? utf16Length(text) : 0);
      } else {
        const auto* text = va_arg(arguments, const char*);
        appendNarrow(out, conversion, text, text != nullptr ? std::strlen(text) : 0);
      }
      return true;
    case 'Z':
      if (conversion.size == Size::wide) {
        // A counted string need not be terminated, so its Length is used and not a search for the
        // end. Length is in bytes, hence the division for the wide one.
        const auto* string = va_arg(arguments, const UNICODE_STRING*);
        appendWide(out, conversion, string != nullptr ? string->Buffer : nullptr,
                   string != nullptr ? string->Length / sizeof(WCHAR) : 0);
      } else {
        const auto* string = va_arg(arguments, const ANSI_STRING*);
        appendNarrow(out, conversion, string != nullptr ? string->Buffer : nullptr,
                     string != nullptr ? string->Length : 0);
      }
      return true;
    case 'p':
      appendPointer(out, conversion, va_arg(arguments, const void*));
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (conversion.size == Size::longDouble) {
        appendFormatted(out, printfFormat(conversion, "L", conversion.type), va_arg(arguments, long double));
      } else {
        appendFormatted(out, printfFormat(conversion, "", conversion.type), va_arg(arguments, double));
      }
      return true;
    case 'n':
      // The argument is consumed so that the following conversions stay in step, but nothing is
      // stored through it.
      va_arg(arguments, void*);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string formatDbgPrint(const char* format, va_list arguments) {
  std::string out;
  va_list remaining;
  // A private copy leaves the caller's list alone. It is also needed for the calls by reference:
  // where va_list is an array type, the parameter is a mere pointer and could not bind to
  // va_list&.
  va_copy(remaining, arguments);
  for (const char* text = format; *text != 0;) {
    if (*text != '%') {
      out += *text++;
      continue;
    }
    const char* start = text++;
    if (*text == '%') {
      out += '%';
      ++text;
      continue;
    }
    const Conversion conversion = parseConversion(text, remaining);
    // The format ended inside a conversion. What is there is copied, so "50%" prints as "50%", and
    // the loop stops before text would step past the terminator.
    if (conversion.type == 0) {
      out.append(start, text);
      break;
    }
    ++text;
    if (!appendConversion(out, conversion, remaining)) {
      // An unknown type is copied with everything since its '%': "%5y" comes out as "%5y".
      out.append(start, text);
    }
  }
  va_end(remaining);
  return out;
}

}  // namespace nt::detail
