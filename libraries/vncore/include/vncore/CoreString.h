// Zero-terminated text in 8-bit, 16-bit and 32-bit code units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

// Units before the terminator, at most maxUnits; 0 for a null text. Also stored through lengthOut when given.
std::size_t strLength(const char* text, std::size_t maxUnits, std::size_t* lengthOut = nullptr);
std::size_t strLen(const char* text);
std::size_t str16Length(const char16_t* text);
std::size_t str32Length(const char32_t* text);

// Copies min(length, size - 1) units and a terminator; returns the units copied. Size 0 writes
// nothing; size SIZE_MAX copies the whole source.
std::size_t strCopy(char* destination, const char* source, std::size_t size);
std::size_t str16Copy(char16_t* destination, const char16_t* source, std::size_t size);
std::size_t str32Copy(char32_t* destination, const char32_t* source, std::size_t size);

// A copy with terminator in storage from Core::alloc; null for a null text or when allocation fails.
char* strDup(const char* text);
char16_t* str16Dup(const char16_t* text);
char32_t* str32Dup(const char32_t* text);

// Appends the source at the destination's terminator, within a destination of size units: what
// does not fit is cut (at a character boundary for the UTF forms) and the text stays terminated.
// The UTF forms take the destination text to end at its terminator or first malformed
// character. Returns the destination's length afterwards; nothing for null arguments.
std::size_t strAppend(char* destination, std::size_t size, const char* source);
std::size_t utf8Append(char* destination, std::size_t size, const char* source);
std::size_t utf16Append(char16_t* destination, std::size_t size, const char16_t* source);
std::size_t utf32Append(char32_t* destination, std::size_t size, const char32_t* source);

// Difference of the first differing characters as signed 8-bit values; 0 when equal (and for n 0).
int strCompare(const char* a, const char* b);
int strCompareN(const char* a, const char* b, std::size_t n);
// The same after folding 'a'..'z' to 'A'..'Z'.
int strCompareNoCase(const char* a, const char* b);
int strCompareNoCaseN(const char* a, const char* b, std::size_t n);

char asciiToLower(char character);
char asciiToUpper(char character);
bool isAsciiLower(char character);
bool isAsciiUpper(char character);
// '0'..'9' give 0..9, 'A'..'Z' and 'a'..'z' give 10..35, anything else -1.
int digitValue(char character);

// The value as text in radix 2..16 (any other radix means 10) into a buffer of capacity bytes,
// always terminated; minWidth and flags as the formatter's width and flags (FormatFlag). Radix
// 10 carries a sign; other radices show a negative value's 64-bit two's complement. Returns the
// characters stored.
std::size_t intToText(std::int64_t value, char* buffer, std::size_t capacity, int radix, bool upperCase, int minWidth,
                      std::uint32_t flags);

}  // namespace Core
