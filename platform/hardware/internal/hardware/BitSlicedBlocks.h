// The maker's bit-sliced block formats as the device writes and reads them, written from the format itself,
// not from the driver's codecs. A host word is a signed 32-bit sample whose 24 bits are bits 31..8.
//
// A frame is half A (even channels) and half B (odd channels); lane j of a half carries bit 31 - j of each of
// its channels, bit k of the lane belonging to channel 2k (A) or 2k + 1 (B).
// - Input block, 512 bytes: width 16 has 8 frames of 2 x 32 byte lanes (24 data, 8 spare) for 16 channels;
//   width 32 has 4 frames of 2 x 32 16-bit little-endian lanes for 32 channels. Spare lanes are 0.
// - Output block: 10 frames of 2 x 24 byte lanes (16 channels) in its first 480 bytes.
#pragma once

#include <span>
#include <vector>

#include "platform/WinTypes.h"

namespace hardware::bitslice {

inline constexpr ULONG kBlockBytes = 512;
inline constexpr ULONG kOutputFrames = 10;
inline constexpr ULONG kOutputFrameBytes = 48;

constexpr ULONG inputFrames(ULONG width) {
  return width == 32 ? 4 : 8;
}
constexpr ULONG inputChannels(ULONG width) {
  return width == 32 ? 32 : 16;
}

// Writes one input block of width (16 or 32) from inputFrames x inputChannels interleaved host words.
void encodeInputBlock(ULONG width, std::span<const ULONG> words, std::span<BYTE, kBlockBytes> block);
// The 10 x 16 interleaved host words of an output block (bits 7..0 zero).
std::vector<ULONG> decodeOutputBlock(std::span<const BYTE> block);

}  // namespace hardware::bitslice
