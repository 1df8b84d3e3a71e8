/*
 * Turns the bytes of a BMP file into a top-down array of COLORREF pixels. The headers are read and
 * range-checked first, then the extent of the pixel data is checked against the file size, and
 * only then are pixels copied, so the copy loop needs no checks of its own.
 */
#include "BmpFile.h"

namespace win32 {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::int64_t kMaximumSide = 16384;
constexpr std::uint32_t kUncompressed = 0;

// Reads little-endian at any alignment without a bounds check; the caller must have made sure that
// at + 3 lies inside the span.
std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

std::optional<DecodedBitmap> decodeBmp(std::span<const std::uint8_t> file) {
  if (file.size() < kFileHeaderBytes + kInfoHeaderBytes || file[0] != 'B' || file[1] != 'M') {
    return std::nullopt;
  }
  const std::uint32_t pixelOffset = readU32(file, 10);
  const std::uint32_t infoSize = readU32(file, 14);
  const auto width = static_cast<std::int32_t>(readU32(file, 18));
  const auto signedHeight = static_cast<std::int32_t>(readU32(file, 22));
  const std::uint16_t planes = readU16(file, 26);
  const std::uint16_t bitsPerPixel = readU16(file, 28);
  const std::uint32_t compression = readU32(file, 30);
  // Widened before negating, because the most negative 32-bit height has no positive 32-bit
  // counterpart. A negative height marks rows stored top to bottom.
  const std::int64_t height = signedHeight < 0 ? -static_cast<std::int64_t>(signedHeight) : signedHeight;
  if (infoSize < kInfoHeaderBytes || planes != 1 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
      compression != kUncompressed || width < 1 || width > kMaximumSide || height < 1 || height > kMaximumSide) {
    return std::nullopt;
  }
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
  // 3 words, so 12 bytes for 9 bytes of colour.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32) * 4;
  const std::uint64_t offset = pixelOffset;
  // Pixels may not overlap the headers or run past the end. The sums are 64-bit, and the sides are
  // already limited, so large header values cannot wrap round.
  if (offset < kFileHeaderBytes + static_cast<std::uint64_t>(infoSize) ||
      offset + stride * static_cast<std::uint64_t>(height) > file.size()) {
    return std::nullopt;
  }
  DecodedBitmap decoded;
  decoded.width = width;
  decoded.height = static_cast<int>(height);
  decoded.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const std::size_t bytesPerPixel = bitsPerPixel / 8;
  for (std::int64_t row = 0; row < height; ++row) {
    // Bottom-up files hold the last row first: with height 3, output row 0 comes from file row 2.
    const std::int64_t fileRow = signedHeight < 0 ? row : height - 1 - row;
    const std::size_t rowStart = pixelOffset + static_cast<std::size_t>(stride * static_cast<std::uint64_t>(fileRow));
    for (std::int32_t column = 0; column < width; ++column) {
      const std::size_t at = rowStart + static_cast<std::size_t>(column) * bytesPerPixel;
      // The file stores blue, green, red; the fourth byte of a 32-bit pixel is ignored.
      decoded
          .pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)] =
          RGB(file[at + 2], file[at + 1], file[at]);
    }
  }
  return decoded;
}

}  // namespace win32
