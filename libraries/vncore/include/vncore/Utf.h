// Single code points and measures of UTF-8, UTF-16 and UTF-32 text.
#pragma once

#include <cstddef>

namespace Core {

// Decodes one well-formed UTF-8 sequence lying within remaining bytes and advances the cursor
// past it (ok set). An undecodable byte is consumed alone and gives 0xEE00 + that byte with ok
// cleared; with nothing remaining the result is 0xEE00 and nothing is consumed.
char32_t utf8Decode(const char*& cursor, std::size_t remaining, bool& ok);
// True when the 1 to 4 bytes are exactly one well-formed UTF-8 sequence.
bool isLegalUtf8(const char* bytes, std::size_t length);
// Bytes of the code point's sequence (1 to 4, 0 above 0x10FFFF), written when buffer is given.
std::size_t utf8Encode(char* buffer, char32_t codePoint);
std::size_t utf8Length(char32_t codePoint);

// Decodes one unit or surrogate pair and advances the cursor. A zero unit, a lone low
// surrogate, or a high one without a low one gives 0 and consumes nothing.
char32_t utf16Decode(const char16_t*& cursor, std::size_t remaining);
// Decodes up to remaining units (stopping at a zero unit or malformed surrogate) into at most
// capacity code points; with a null destination only counts. Returns the code points.
std::size_t utf16ToCodePoints(char32_t* destination, std::size_t capacity, const char16_t* cursor,
                              std::size_t remaining);
// Encodes up to remaining code points (stopping at 0, at a value that is not a scalar value, or
// before a sequence that does not fit) into at most capacity bytes, unterminated; with a null
// buffer only counts. Returns the bytes.
std::size_t codePointsToUtf8(char* buffer, std::size_t capacity, const char32_t* cursor, std::size_t remaining);

// Bytes of whole characters before the terminator, the byte limit or the first undecodable sequence.
std::size_t utf8Measure(const char* text, std::size_t bytes, std::size_t* charactersOut);
// Units of whole characters before the terminator, the unit limit or the first malformed surrogate.
std::size_t utf16Measure(const char16_t* text, std::size_t units, std::size_t* charactersOut);
// Leading scalar values before a zero, an invalid value or the count; validOut tells whether no
// invalid value ended the text.
std::size_t utf32Measure(const char32_t* text, std::size_t count, bool* validOut);
// Bytes taken by at most that many characters (within the limits of utf8Measure).
std::size_t utf8BytesFor(const char* text, std::size_t bytes, std::size_t characters);
// Units taken by at most that many characters (within the limits of utf16Measure).
std::size_t utf16UnitsFor(const char16_t* text, std::size_t units, std::size_t characters);

}  // namespace Core
