/*
 * Computes expected codec results one bit at a time, slow but simple to check by hand. Decoding
 * finds each bit through inputLaneBit and builds host words from it; encoding takes an
 * EncoderLayout from one of the layout functions and spreads each word over the lane bytes of a
 * 48-byte frame. Both directions put even channels in the first half and odd ones in the second,
 * with channel / 2 as the bit number.
 */
#include "BitSliceReference.h"

namespace reference {

namespace {

// Input geometry: frame width 16 has byte lanes and 64-byte frames, width 32 16-bit lanes and
// 128-byte frames; a half is 24 data lane words and 8 spare ones.
unsigned laneBytes(unsigned frameWidth) {
  return frameWidth == 16 ? 1 : 2;
}
unsigned halfBytes(unsigned frameWidth) {
  return 32 * laneBytes(frameWidth);
}

}  // namespace

unsigned inputFrames(unsigned frameWidth) {
  return frameWidth == 16 ? 8 : 4;
}

BitPosition inputLaneBit(unsigned frameWidth, unsigned frame, unsigned half, unsigned lane, unsigned bit) {
  const std::size_t word =
      frame * 2 * halfBytes(frameWidth) + half * halfBytes(frameWidth) + lane * laneBytes(frameWidth);
  // 16-bit lanes are little-endian: bits 8..15 are in the second byte.
  return {word + bit / 8, bit % 8};
}

bool isSpareInputByte(unsigned frameWidth, std::size_t byte) {
  return byte % halfBytes(frameWidth) >= 24 * laneBytes(frameWidth);
}

std::vector<std::uint32_t> decodeBlock(unsigned frameWidth, unsigned channels, const std::vector<std::uint8_t>& block) {
  std::vector<std::uint32_t> out(inputFrames(frameWidth) * channels, 0);
  for (unsigned frame = 0; frame < inputFrames(frameWidth); ++frame) {
    for (unsigned channel = 0; channel < channels; ++channel) {
      std::uint32_t word = 0;
      for (unsigned lane = 0; lane < 24; ++lane) {
        const BitPosition at = inputLaneBit(frameWidth, frame, channel % 2, lane, channel / 2);
        if ((block.at(at.byte) >> at.bit) & 1) {
          // Lane 0 carries bit 31 and lane 23 bit 8, so the low byte of the word stays zero.
          word |= 1u << (31 - lane);
        }
      }
      out[frame * channels + channel] = word;
    }
  }
  return out;
}

EncoderLayout directLayout(unsigned channels) {
  EncoderLayout layout{channels, channels, -1, {}};
  for (unsigned c = 0; c < channels; ++c) {
    layout.sameFrame.push_back(c);
  }
  return layout;
}

EncoderLayout outputModeLayout(unsigned mode) {
  // Mode 1 gives device channel 8 host channel 3 of the previous frame and channel 9 host channel
  // 2 of the current one; the 0 at index 8 is never read.
  return {8, 10, static_cast<int>(2 * mode + 1), {0, 1, 2, 3, 4, 5, 6, 7, 0, 2 * mode}};
}

EncoderLayout orvistaLayout() {
  return {10, 10, 9, {0, 1, 2, 3, 4, 5, 6, 7, 0, 8}};
}

std::size_t interruptFrameOffset(unsigned frame) {
  if (frame <= 8) {
    return 48 * frame;
  }
  if (frame <= 18) {
    // Frame 8 ends at byte 432 and frame 9 starts at 434, leaving a two-byte gap that encodeFrames
    // does not write; another follows frame 18, at 914.
    return 434 + 48 * (frame - 9);
  }
  return 916;
}

void encodeFrames(const EncoderLayout& layout, bool interrupt, unsigned frames, const std::uint32_t* host,
                  std::uint32_t& carry, std::uint8_t* out) {
  for (unsigned frame = 0; frame < frames; ++frame) {
    const std::uint32_t* words = host + frame * layout.hostChannels;
    std::uint8_t* bytes = out + (interrupt ? interruptFrameOffset(frame) : 48 * frame);
    for (unsigned i = 0; i < 48; ++i) {
      bytes[i] = 0;
    }
    for (unsigned channel = 0; channel < layout.deviceChannels; ++channel) {
      const bool delayed = layout.delayedHost >= 0 && channel == 8;
      const std::uint32_t sample = delayed ? carry : words[layout.sameFrame[channel]];
      for (unsigned lane = 0; lane < 24; ++lane) {
        if ((sample >> (31 - lane)) & 1) {
          bytes[24 * (channel % 2) + lane] |= static_cast<std::uint8_t>(1u << (channel / 2));
        }
      }
    }
    // Updated only after the channel loop has used the old value, so a stream may be split over
    // several calls.
    if (layout.delayedHost >= 0) {
      carry = words[layout.delayedHost];
    }
  }
}

std::size_t packedPosition(unsigned channels, unsigned frame, unsigned channel) {
  const unsigned groupFrames = 32 / channels;
  // With 8 channels a group is 4 frames: frame 5, channel 2 gives 32 + 8 + 1 = 41.
  return 32 * (frame / groupFrames) + channel * groupFrames + frame % groupFrames;
}

}  // namespace reference
