// Direct access to the processor's x87, MMX and SSE state for the hook and codec-set tests.
#pragma once

#include <cstdint>
#include <cstring>

namespace fpu {

// The 512-byte FXSAVE image and the offsets the tests read.
struct alignas(16) Image {
  std::uint8_t bytes[512];
};
inline constexpr std::size_t kControlWord = 0;
inline constexpr std::size_t kStatusWord = 2;
inline constexpr std::size_t kAbridgedTagWord = 4;
inline constexpr std::size_t kMxcsr = 24;
inline constexpr std::size_t kRegisters = 32;  // ST0/MM0 .. ST7/MM7, 16 bytes each
inline constexpr std::size_t kRegisterBytes = 8 * 16;

inline void save(Image& image) {
  asm volatile("fxsave %0" : "=m"(image));
}

inline void restore(const Image& image) {
  asm volatile("fxrstor %0" ::"m"(image));
}

inline std::uint32_t mxcsr() {
  std::uint32_t value;
  asm volatile("stmxcsr %0" : "=m"(value));
  return value;
}

inline void setMxcsr(std::uint32_t value) {
  asm volatile("ldmxcsr %0" ::"m"(value));
}

inline std::uint16_t x87ControlWord() {
  std::uint16_t value;
  asm volatile("fnstcw %0" : "=m"(value));
  return value;
}

inline std::uint32_t word32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

inline std::uint16_t word16(const std::uint8_t* p) {
  std::uint16_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// The abridged tag byte right now: one bit per x87 register, 0 when the MMX state is empty.
inline std::uint8_t abridgedTags() {
  Image image;
  save(image);
  return image.bytes[kAbridgedTagWord];
}

}  // namespace fpu
