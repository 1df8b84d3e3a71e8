// Byte layouts of one device sample and of one host word, shared by the isochronous converters.
#pragma once

#include <cstdint>
#include <cstring>

namespace isocodecs {

// memcpy works at any address, whereas reading through a cast uint32_t pointer would need an
// aligned one and break the aliasing rules.
inline std::uint32_t loadHostWord(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void storeHostWord(std::uint8_t* p, std::uint32_t word) {
  std::memcpy(p, &word, sizeof word);
}

// 16-bit little-endian: host bits 31..16.
struct Pcm16 {
  static constexpr std::uint32_t kBytes = 2;
  // Left-justifies the sample, sign at bit 31: bytes 34 12 become 0x12340000. Each byte is widened
  // to 32 unsigned bits before the shift, since a promoted int shifted by 24 could run into its
  // sign bit.
  static std::uint32_t read(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 24); }
  // Drops the low 16 bits without rounding: 0x1234FFFF is stored as 34 12.
  static void write(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 16);
    p[1] = static_cast<std::uint8_t>(w >> 24);
  }
};

// 24-bit standard order L, M, H: host bits 15..8, 23..16, 31..24.
struct Pcm24Std {
  static constexpr std::uint32_t kBytes = 3;
  // Bytes 56 34 12 become 0x12345600; the low host byte is 0.
  static std::uint32_t read(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
  }
  // Host bits 7..0 are lost, so reading the sample back gives the word with those bits cleared.
  static void write(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 8);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 24);
  }
};

// 24-bit big-endian H, M, L.
struct Pcm24Hml {
  static constexpr std::uint32_t kBytes = 3;
  // Bytes 12 34 56 become 0x12345600, the word Pcm24Std gives for the reverse byte order.
  static std::uint32_t read(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8);
  }
  static void write(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
  }
};

// 24-bit H, L, M.
struct Pcm24Hlm {
  static constexpr std::uint32_t kBytes = 3;
  // The middle byte comes last: 12 56 34 reads as 0x12345600.
  static std::uint32_t read(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  }
  static void write(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
  }
};

// 32-bit little-endian: the host word unchanged.
struct Pcm32 {
  static constexpr std::uint32_t kBytes = 4;
  // Assembled byte by byte, so the value does not depend on the host's byte order. CopyRun in the
  // encoders copies whole words instead, which matches write on a little-endian host.
  static std::uint32_t read(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  }
  static void write(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
  }
};

// 32-bit big-endian: the host word's bytes reversed.
struct Pcm32Msb {
  static constexpr std::uint32_t kBytes = 4;
  static std::uint32_t read(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  }
  // 0x12345678 is stored as 12 34 56 78. usbEncode32MsbPortable writes the samples left over from
  // ByteSwapRun this way, so the two must agree on the byte order.
  static void write(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
  }
};

}  // namespace isocodecs
