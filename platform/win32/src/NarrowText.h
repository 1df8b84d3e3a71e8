// Internal: narrow texts from callers, read within a bound, and the narrow form of wide texts (Latin-1).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win32 {

// The text before the terminator; none when there is no terminator within the first maximum + 1 characters.
std::optional<std::string> readBoundedText(const char* text, std::size_t maximum);

std::u16string widenLatin1(std::string_view text);
// Units above 0xFF become '?'.
std::string narrowLatin1(std::u16string_view text);

}  // namespace win32
