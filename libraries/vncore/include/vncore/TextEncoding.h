// Text encodings, the status of text readers and writers, and the result of a conversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

enum class Encoding : std::uint32_t {
  Latin1 = 0,  // 1-byte units
  Utf8 = 1,    // 1-byte units
  Utf16 = 2,   // 2-byte units, host byte order
  Utf32 = 3,   // 4-byte units
};

enum class TextStatus : std::uint32_t {
  Ok = 0,
  EndOfInput = 1,
  Terminator = 2,    // a zero code point ended the text
  InvalidInput = 3,  // no Unicode scalar value, a malformed surrogate or undecodable UTF-8
  OutputFull = 4,
  Unwritable = 5,  // 0, above 0x10FFFF or a surrogate
};

// Values other than the four encodings count as Latin-1.
Encoding validEncoding(Encoding encoding);
std::size_t unitSize(Encoding encoding);

// The result of a converter: the text's length in destination units (without terminator) and
// Ok when the whole source converted and the text is terminated; OutputFull when the text was
// cut or filled the buffer (it is unterminated exactly when length equals the capacity);
// InvalidInput when the source held something undecodable (the text stops before it).
struct TextResult {
  std::size_t length;
  TextStatus status;
};

// True for a Unicode scalar value other than 0.
inline constexpr bool isScalarValue(char32_t codePoint) {
  return codePoint != 0 && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

}  // namespace Core
