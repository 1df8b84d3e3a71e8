// MMX/SSE decoders: 8 lane words at a time, their order reversed so that lane 0 is the most
// significant byte; each byte shifted so that the wanted lane bit reaches bit 7, and the 8 top bits
// collected with one byte-mask extraction. The masks of lanes 0..7, 8..15 and 16..23 are bytes 3, 2
// and 1 of one sample, stored as they come (byte 0 is 0); one-bit shifts step to the next channel of
// the half.

#include <cstring>

#include "MmxBitSlicedCodecs.h"
#include "MmxVectors.h"
#include "codecs/BitSlicedFrame.h"
#include "codecs/DmaCodecPrologue.h"

namespace {

using namespace bitsliced;
using namespace mmx;

inline constexpr ULONG kGroups = 3;
inline constexpr ULONG kLanesPerGroup = 8;

// Byte lanes 0..7 at p, lane 0 in byte 7.
inline __m64 reversedByteLanes(const BYTE* p) {
  const __m64 words = _mm_shuffle_pi16(load64(p), _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_or_si64(_mm_slli_pi16(words, 8), _mm_srli_pi16(words, 8));
}

// The low and the high bytes of the 16-bit lanes 0..7 at p, as two byte vectors with lane 0 in byte 7.
inline void reversedWordLanes(const BYTE* p, __m64& low, __m64& high) {
  const __m64 lanes3to0 = _mm_shuffle_pi16(load64(p), _MM_SHUFFLE(0, 1, 2, 3));
  const __m64 lanes7to4 = _mm_shuffle_pi16(load64(p + 8), _MM_SHUFFLE(0, 1, 2, 3));
  low = _mm_packs_pu16(lowBytes(lanes7to4), lowBytes(lanes3to0));
  high = _mm_packs_pu16(highBytes(lanes7to4), highBytes(lanes3to0));
}

// Host words 2 (First + k) + half, k < Count, of the frame at out, from the groups' lane bits
// First .. First + Count - 1, which sit at bits 0 .. Count - 1 of every byte.
template <ULONG Count, ULONG First>
inline void takeChannels(__m64 (&groups)[kGroups], ULONG half, BYTE* out) {
  for (ULONG g = 0; g < kGroups; ++g) {
    groups[g] = _mm_slli_pi16(groups[g], 8 - Count);
  }
  for (ULONG k = Count; k-- > 0;) {
    BYTE* word = out + sizeof(ULONG) * (2 * (First + k) + half);
    // Bytes 0 and 1 in one store: 0, then the mask of lanes 16..23.
    const USHORT lower = static_cast<USHORT>(_mm_movemask_pi8(groups[2]) << 8);
    std::memcpy(word, &lower, sizeof(lower));
    word[2] = static_cast<BYTE>(_mm_movemask_pi8(groups[1]));
    word[3] = static_cast<BYTE>(_mm_movemask_pi8(groups[0]));
    for (ULONG g = 0; g < kGroups; ++g) {
      groups[g] = shiftLeftOneBit(groups[g]);
    }
  }
}

template <ULONG Channels>
inline void decodeFrame16(const BYTE* frame, BYTE* out) {
  for (ULONG half = 0; half < 2; ++half) {
    const BYTE* lanes = frame + half * inputHalfBytes(16);
    __m64 groups[kGroups];
    for (ULONG g = 0; g < kGroups; ++g) {
      groups[g] = reversedByteLanes(lanes + g * kLanesPerGroup);
    }
    takeChannels<Channels / 2, 0>(groups, half, out);
  }
}

template <ULONG Channels>
inline void decodeFrame32(const BYTE* frame, BYTE* out) {
  for (ULONG half = 0; half < 2; ++half) {
    const BYTE* lanes = frame + half * inputHalfBytes(32);
    __m64 low[kGroups];
    __m64 high[kGroups];
    for (ULONG g = 0; g < kGroups; ++g) {
      reversedWordLanes(lanes + g * kLanesPerGroup * 2, low[g], high[g]);
    }
    takeChannels<8, 0>(low, half, out);
    takeChannels<Channels / 2 - 8, 8>(high, half, out);
  }
}

template <ULONG Channels, ULONG FrameWidth>
ULONG decodeBlock(DmaCodecArgs* args) {
  static_assert(Channels % 2 == 0 && Channels <= FrameWidth && (FrameWidth == 16 || Channels > 16));
  constexpr ULONG kFrames = inputFramesPerBlock(FrameWidth);
  constexpr ULONG kCount = kFrames * Channels;
  DmaCodecBuffers buffers;
  if (!takeCodecBuffers(args, buffers)) {
    return kCount;
  }
  const BYTE* in = buffers.in;
  BYTE* out = buffers.out;
  for (ULONG frame = 0; frame < kFrames; ++frame) {
    if constexpr (FrameWidth == 16) {
      decodeFrame16<Channels>(in, out);
    } else {
      decodeFrame32<Channels>(in, out);
    }
    in += inputFrameBytes(FrameWidth);
    out += Channels * sizeof(ULONG);
  }
  _mm_empty();
  return kCount;
}

}  // namespace

ULONG dmaDecode16To02At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<2, 16>(args);
}
ULONG dmaDecode16To04At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<4, 16>(args);
}
ULONG dmaDecode16To06At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<6, 16>(args);
}
ULONG dmaDecode16To08At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<8, 16>(args);
}
ULONG dmaDecode16To10At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<10, 16>(args);
}
ULONG dmaDecode16To12At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<12, 16>(args);
}
ULONG dmaDecode16To14At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<14, 16>(args);
}
ULONG dmaDecode16To16At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<16, 16>(args);
}

ULONG dmaDecode32To18At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<18, 32>(args);
}
ULONG dmaDecode32To20At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<20, 32>(args);
}
ULONG dmaDecode32To22At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<22, 32>(args);
}
ULONG dmaDecode32To24At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<24, 32>(args);
}
ULONG dmaDecode32To26At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<26, 32>(args);
}
ULONG dmaDecode32To28At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<28, 32>(args);
}
ULONG dmaDecode32To30At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<30, 32>(args);
}
ULONG dmaDecode32To32At32Bit_MMX(DmaCodecArgs* args) {
  return decodeBlock<32, 32>(args);
}
