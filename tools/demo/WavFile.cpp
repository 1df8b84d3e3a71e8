/*
 * Lays out a 44-byte header and the packed samples in one memory buffer, then hands that buffer to
 * the file in a single write.
 */
#include "WavFile.h"

#include <cstdio>

namespace demo {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The low half goes first and put16 splits each half low byte first, so the output is
// little-endian on a host of either byte order.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

bool writeWav24(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                const std::vector<std::uint32_t>& samples) {
  constexpr std::uint32_t kBytesPerSample = 3;
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * kBytesPerSample);
  std::vector<std::uint8_t> file;
  file.reserve(44 + dataBytes + 1);
  putTag(file, "RIFF");
  // The RIFF size leaves out the tag and itself: one mono sample has 3 data bytes and a pad byte,
  // so 36 + 3 + 1 = 40 in a file of 48 bytes.
  put32(file, 36 + dataBytes + (dataBytes & 1));
  putTag(file, "WAVE");
  putTag(file, "fmt ");
  put32(file, 16);
  put16(file, 1);  // PCM
  put16(file, channels);
  put32(file, rate);
  put32(file, rate * channels * kBytesPerSample);
  put16(file, channels * kBytesPerSample);
  put16(file, kBytesPerSample * 8);
  putTag(file, "data");
  put32(file, dataBytes);
  for (std::uint32_t sample : samples) {
    // Bits 7..0 are dropped: 0x12345600 is stored as 56 34 12.
    file.push_back(static_cast<std::uint8_t>(sample >> 8));
    file.push_back(static_cast<std::uint8_t>(sample >> 16));
    file.push_back(static_cast<std::uint8_t>(sample >> 24));
  }
  // RIFF chunks start at even offsets; the pad byte is not counted in the data chunk's own size.
  if ((dataBytes & 1) != 0) {
    file.push_back(0);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  const bool whole = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // fclose stands first so that the file is closed after a short write too, and a failed flush
  // makes the result false.
  return std::fclose(out) == 0 && whole;
}

}  // namespace demo
