// Test blocks: random, all-zero and all-one bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace testdata {

enum class Fill { Random, Zeros, Ones };

inline std::string fillName(Fill fill) {
  return fill == Fill::Random ? "random" : fill == Fill::Zeros ? "zeros" : "ones";
}

// The seed affects random data only. The C++ standard fixes the sequence of mt19937, so a seed
// names the same bytes on every platform.
inline std::vector<std::uint8_t> bytes(std::size_t count, Fill fill, unsigned seed = 1) {
  std::vector<std::uint8_t> out(count, fill == Fill::Ones ? 0xFF : 0x00);
  if (fill == Fill::Random) {
    std::mt19937 generator(seed);
    for (auto& byte : out) {
      byte = static_cast<std::uint8_t>(generator());
    }
  }
  return out;
}

// Holds the same byte stream as bytes(count * 4), in host byte order; memcpy avoids reading bytes
// through a misaligned word pointer.
inline std::vector<std::uint32_t> words(std::size_t count, Fill fill, unsigned seed = 1) {
  const std::vector<std::uint8_t> raw = bytes(count * 4, fill, seed);
  std::vector<std::uint32_t> out(count);
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

}  // namespace testdata
