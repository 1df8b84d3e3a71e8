// Zero-terminated text in 8-bit, 16-bit and 32-bit code units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

// Units before the terminator, at most maxUnits; 0 for a null text. Also stored through lengthOut when given.
std::size_t strLength(const char* text, std::size_t maxUnits, std::size_t* lengthOut = nullptr);

}  // namespace Core
