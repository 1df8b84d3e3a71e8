// Compile-time layout checks for records that cross a module, a process or a bit width.
#pragma once

#include <cstddef>

namespace layout {

inline constexpr bool is32Bit = sizeof(void*) == 4;

// Picks the figure of the build's width: byWidth(size in 32-bit builds, size in 64-bit builds).
constexpr std::size_t byWidth(std::size_t bytes32, std::size_t bytes64) {
  return is32Bit ? bytes32 : bytes64;
}

}  // namespace layout

// The record's size, in every build.
#define LAYOUT_SIZE(Type, bytes) static_assert(sizeof(Type) == (bytes), "layout: size of " #Type)

// The byte offset of a field that a peer reads, in every build.
#define LAYOUT_OFFSET(Type, field, bytes) \
  static_assert(offsetof(Type, field) == (bytes), "layout: offset of " #Type "::" #field)

#define LAYOUT_ALIGN(Type, bytes) static_assert(alignof(Type) == (bytes), "layout: alignment of " #Type)
