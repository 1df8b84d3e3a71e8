// UTF-16 to UTF-8, for the ANSI code page and for debugger output.
#pragma once

#include <cstddef>
#include <string>

#include "platform/WinTypes.h"

namespace nt::detail {

// Encodes units UTF-16 units as UTF-8, keeping only whole characters that fit in maxBytes; an unpaired
// surrogate becomes U+FFFD.
std::string utf16ToUtf8(const WCHAR* text, std::size_t units, std::size_t maxBytes = std::string::npos);

// The units before the terminator.
std::size_t utf16Length(const WCHAR* text);

}  // namespace nt::detail
