/*
 * Converts between sample words and the bit-sliced layout of the bulk audio blocks, where each
 * lane holds one bit position of several channels. A word carries its 24-bit sample in the upper
 * bits, and lane 0 holds bit 31. Even channels lie in the first half of a frame and odd ones in
 * the second.
 */
#include "hardware/BitSlicedBlocks.h"

#include <algorithm>

namespace hardware::bitslice {

namespace {

constexpr ULONG kDataLanes = 24;
constexpr ULONG kLanesPerHalf = 32;

}  // namespace

void encodeInputBlock(ULONG width, std::span<const ULONG> words, std::span<BYTE, kBlockBytes> block) {
  std::fill(block.begin(), block.end(), BYTE{0});
  const ULONG laneBytes = width == 32 ? 2 : 1;
  const ULONG channels = inputChannels(width);
  const ULONG halfBytes = kLanesPerHalf * laneBytes;
  for (ULONG frame = 0; frame < inputFrames(width); ++frame) {
    for (ULONG channel = 0; channel < channels; ++channel) {
      const ULONG at = frame * channels + channel;
      // Missing words count as silence, so a short span still gives a full block.
      const ULONG word = at < words.size() ? words[at] : 0;
      const ULONG half = channel % 2;
      const ULONG bit = channel / 2;
      BYTE* lanes = block.data() + frame * 2 * halfBytes + half * halfBytes;
      for (ULONG lane = 0; lane < kDataLanes; ++lane) {
        if (((word >> (31 - lane)) & 1) == 0) {
          continue;
        }
        // At width 32, channel 19 is half 1, bit 9: lane 0 of frame 0 is then byte 64 + 1, bit 1.
        BYTE* laneAt = lanes + lane * laneBytes + bit / 8;
        *laneAt = static_cast<BYTE>(*laneAt | (1 << (bit % 8)));
      }
    }
  }
}

std::vector<ULONG> decodeOutputBlock(std::span<const BYTE> block) {
  constexpr ULONG kChannels = 16;
  std::vector<ULONG> words(kOutputFrames * kChannels, 0);
  for (ULONG frame = 0; frame < kOutputFrames && (frame + 1) * kOutputFrameBytes <= block.size(); ++frame) {
    for (ULONG half = 0; half < 2; ++half) {
      // Output halves are 24 lanes with no padding, unlike the 32-lane input halves.
      const BYTE* lanes = block.data() + frame * kOutputFrameBytes + half * kDataLanes;
      for (ULONG lane = 0; lane < kDataLanes; ++lane) {
        for (ULONG bit = 0; bit < 8; ++bit) {
          if ((lanes[lane] >> bit) & 1) {
            // Bit 3 of byte 24 in a frame is half 1, lane 0, so it sets bit 31 of channel 2 * 3 +
            // 1 = 7.
            words[frame * kChannels + 2 * bit + half] |= ULONG{1} << (31 - lane);
          }
        }
      }
    }
  }
  return words;
}

}  // namespace hardware::bitslice
