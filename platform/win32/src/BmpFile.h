// Internal: decoding of uncompressed 24- and 32-bit BMP files. The bytes are untrusted: every header field and
// offset is checked against the file's size before a pixel is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "win32/WindowTypes.h"

namespace win32 {

struct DecodedBitmap {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;  // rows top to bottom
};

// The picture, or nothing for a file that is not such a BMP or has a side beyond 16384 pixels.
std::optional<DecodedBitmap> decodeBmp(std::span<const std::uint8_t> file);

}  // namespace win32
