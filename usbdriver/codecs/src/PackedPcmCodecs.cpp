/*
 * Converts fixed-size DMA blocks between packed PCM and interleaved host samples. The device side
 * holds groups of 32 samples, channel after channel within a group, and hostIndex gives the
 * interleaved place of each position; the decoder writes and the encoder reads through that same
 * mapping. When takeCodecBuffers returns false, the conversion is skipped but the usual count is
 * still returned.
 */
#include "codecs/PackedPcmCodecs.h"

#include <cstring>

#include "codecs/DmaCodecPrologue.h"

namespace {

inline constexpr ULONG kGroupSamples = 32;
inline constexpr ULONG kDecodeGroups = 4;
inline constexpr ULONG kEncodeGroups = 5;
inline constexpr ULONG kEncodedSampleBytes = 3;

// Host sample index of position p of channel group q in an n-channel stream.
template <ULONG Channels>
constexpr ULONG hostIndex(ULONG group, ULONG position) {
  // Channels has to divide 32. With 8 channels a group spans 4 frames: group 1, position 5 gives
  // (1 * 4 + 1) * 8 + 1 = 41, which is channel 1 of frame 5. With 32 channels a group is one frame
  // and the order stays as it is.
  constexpr ULONG kGroupFrames = kGroupSamples / Channels;
  return (group * kGroupFrames + position % kGroupFrames) * Channels + position / kGroupFrames;
}

template <ULONG Channels>
ULONG decodePlain(DmaCodecArgs* args) {
  // Counted in samples: 4 * 32 = 128.
  constexpr ULONG kCount = kDecodeGroups * kGroupSamples;
  DmaCodecBuffers buffers;
  if (!takeCodecBuffers(args, buffers)) {
    return kCount;
  }
  const BYTE* in = buffers.in;
  BYTE* out = buffers.out;
  for (ULONG group = 0; group < kDecodeGroups; ++group) {
    for (ULONG position = 0; position < kGroupSamples; ++position) {
      const BYTE* word = in + 4 * (group * kGroupSamples + position);
      const ULONG sample = word[0] | word[1] << 8 | word[2] << 16 | static_cast<ULONG>(word[3]) << 24;
      std::memcpy(out + 4 * hostIndex<Channels>(group, position), &sample, sizeof(sample));
    }
  }
  return kCount;
}

template <ULONG Channels>
ULONG encodePlain(DmaCodecArgs* args) {
  // Counted in host bytes read, 5 * 32 * 4 = 640, although the packed output takes just 5 * 32 * 3
  // = 480.
  constexpr ULONG kCount = kEncodeGroups * kGroupSamples * sizeof(ULONG);
  DmaCodecBuffers buffers;
  if (!takeCodecBuffers(args, buffers)) {
    return kCount;
  }
  const BYTE* in = buffers.in;
  BYTE* out = buffers.out;
  for (ULONG group = 0; group < kEncodeGroups; ++group) {
    for (ULONG position = 0; position < kGroupSamples; ++position) {
      ULONG sample;
      std::memcpy(&sample, in + 4 * hostIndex<Channels>(group, position), sizeof(sample));
      BYTE* bytes = out + kEncodedSampleBytes * (group * kGroupSamples + position);
      // Keeps the upper 24 bits, lowest byte first: 0x12345678 is stored as 56 34 12.
      bytes[0] = static_cast<BYTE>(sample >> 8);
      bytes[1] = static_cast<BYTE>(sample >> 16);
      bytes[2] = static_cast<BYTE>(sample >> 24);
    }
  }
  return kCount;
}

}  // namespace

ULONG dmaDecodePlain08At32Bit(DmaCodecArgs* args) {
  return decodePlain<8>(args);
}
ULONG dmaDecodePlain16At32Bit(DmaCodecArgs* args) {
  return decodePlain<16>(args);
}
ULONG dmaDecodePlain32At32Bit(DmaCodecArgs* args) {
  return decodePlain<32>(args);
}

ULONG dmaEncodePlain08At24Bit(DmaCodecArgs* args) {
  return encodePlain<8>(args);
}
ULONG dmaEncodePlain16At24Bit(DmaCodecArgs* args) {
  return encodePlain<16>(args);
}
ULONG dmaEncodePlain32At24Bit(DmaCodecArgs* args) {
  return encodePlain<32>(args);
}
