// Converters between UTF-8, UTF-16 and UTF-32 zero-terminated texts.
//
// Each reads the zero-terminated source and writes at most capacity units, adding a terminator
// when room remains; with a null destination or capacity 0 it only measures. The result's status
// says whether the text is whole and terminated (TextResult). Each duplicate measures, allocates
// length + 1 units with Core::alloc, converts and terminates; it returns null for an empty
// result, for a source that does not convert, or when allocation fails.
#pragma once

#include <cstddef>

#include "vncore/TextEncoding.h"

namespace Core {

TextResult utf8ToUtf16(const char* source, char16_t* destination, std::size_t capacity);
TextResult utf32ToUtf16(const char32_t* source, char16_t* destination, std::size_t capacity);
TextResult utf8ToUtf32(const char* source, char32_t* destination, std::size_t capacity);
TextResult utf16ToUtf32(const char16_t* source, char32_t* destination, std::size_t capacity);
TextResult utf16ToUtf8(const char16_t* source, char* destination, std::size_t capacity);
TextResult utf32ToUtf8(const char32_t* source, char* destination, std::size_t capacity);

char16_t* dupUtf8ToUtf16(const char* source);
char16_t* dupUtf32ToUtf16(const char32_t* source);
char32_t* dupUtf8ToUtf32(const char* source);
char32_t* dupUtf16ToUtf32(const char16_t* source);
char* dupUtf16ToUtf8(const char16_t* source);
char* dupUtf32ToUtf8(const char32_t* source);

}  // namespace Core
