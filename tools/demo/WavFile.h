// A RIFF WAVE file of 24-bit PCM, written in one go from interleaved host words (audio in bits 31..8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// False when the file cannot be written whole.
bool writeWav24(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                const std::vector<std::uint32_t>& samples);

}  // namespace demo
