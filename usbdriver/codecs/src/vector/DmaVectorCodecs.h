// The vector block codecs of the codec table over one instruction set: Isa turns lane bytes into sample bytes
// and back, everything else is SSE2.
//
// The bit-sliced codecs hold the two halves of a frame side by side, half A in the low 64 bits and half B in
// the high 64 bits of one register, and transpose the 8 x 8 bit matrix of each (lane bytes against channels)
// in both halves at once, as the portable members do one matrix at a time.
//
// Included by one translation unit per instruction set, each compiled for its set; everything here has
// internal linkage, so the copies never mix.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "codecs/BitSlicedFrame.h"
#include "codecs/DmaCodecPrologue.h"
#include "codecs/DmaCodecTable.h"
#include "codecs/PackedPcmCodecs.h"

namespace {

using namespace bitsliced;

inline __m128i loadBytes16(const BYTE* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i loadBytes8(const BYTE* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void storeBytes16(BYTE* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

inline void storeBytes8(BYTE* p, __m128i x) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
}

inline __m128i set64(std::uint64_t m) {
  return _mm_set1_epi64x(static_cast<long long>(m));
}

// Moves bit 8r + c to bit 8c + r (r, c = 0..7) in each 64-bit half.
inline __m128i transposeBits8x8Pair(__m128i x) {
  __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), set64(0x00AA00AA00AA00AAull));
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), set64(0x0000CCCC0000CCCCull));
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), set64(0x00000000F0F0F0F0ull));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
}

// Device channels 2k (half A, bytes 0..7) and 2k + 1 (half B, bytes 8..15) of four registers of device words:
// sampleBytes[g] holds byte 3 - g of each sample.
inline void splitPlanesSse2(const __m128i* device, __m128i* sampleBytes) {
  const __m128 w0 = _mm_castsi128_ps(device[0]);
  const __m128 w1 = _mm_castsi128_ps(device[1]);
  const __m128 w2 = _mm_castsi128_ps(device[2]);
  const __m128 w3 = _mm_castsi128_ps(device[3]);
  const __m128i even[2] = {_mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0))),
                           _mm_castps_si128(_mm_shuffle_ps(w2, w3, _MM_SHUFFLE(2, 0, 2, 0)))};
  const __m128i odd[2] = {_mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1))),
                          _mm_castps_si128(_mm_shuffle_ps(w2, w3, _MM_SHUFFLE(3, 1, 3, 1)))};
  // 16-bit words of the samples, bits 31..16 and bits 15..0, per half.
  const __m128i upperA = _mm_packs_epi32(_mm_srai_epi32(even[0], 16), _mm_srai_epi32(even[1], 16));
  const __m128i upperB = _mm_packs_epi32(_mm_srai_epi32(odd[0], 16), _mm_srai_epi32(odd[1], 16));
  const __m128i lowerA =
      _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(even[0], 16), 16), _mm_srai_epi32(_mm_slli_epi32(even[1], 16), 16));
  const __m128i lowerB =
      _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(odd[0], 16), 16), _mm_srai_epi32(_mm_slli_epi32(odd[1], 16), 16));
  const __m128i low = _mm_set1_epi16(0x00FF);
  sampleBytes[0] = _mm_packus_epi16(_mm_srli_epi16(upperA, 8), _mm_srli_epi16(upperB, 8));
  sampleBytes[1] = _mm_packus_epi16(_mm_and_si128(upperA, low), _mm_and_si128(upperB, low));
  sampleBytes[2] = _mm_packus_epi16(_mm_srli_epi16(lowerA, 8), _mm_srli_epi16(lowerB, 8));
}

// Bytes 1..3 of four words into bytes 0..11.
inline __m128i pack24Sse2(__m128i w) {
  const __m128i halves = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(w, 8), set64(0xFFFFFF)),
                                      _mm_and_si128(_mm_srli_epi64(w, 16), set64(0xFFFFFF000000)));
  return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}

// The conversions by shifts and masks over a byte reversal of each 64-bit half, Reverse::reverseEachHalf.
// An instruction set gives four conversions:
//   sampleBytesOfLanes   eight lane bytes per half (lane 0 first) into eight sample bytes per half: byte k
//                        holds the lane bits of half channel k, lane 0 at bit 7;
//   gatherSampleBytes    four registers of device words into the sample bytes of each group g (byte 3 - g of
//                        each sample), half A (even channels) in the low and half B in the high 64 bits, in
//                        the form that lanesOfSampleBytes takes;
//   lanesOfSampleBytes   those into eight lane bytes per half;
//   pack24               bytes 1..3 of four words into bytes 0..11.
template <class Reverse>
struct ByTranspose {
  static __m128i sampleBytesOfLanes(__m128i lanes) { return transposeBits8x8Pair(Reverse::reverseEachHalf(lanes)); }
  static __m128i lanesOfSampleBytes(__m128i sampleBytes) {
    return Reverse::reverseEachHalf(transposeBits8x8Pair(sampleBytes));
  }
  static void gatherSampleBytes(const __m128i* device, __m128i* sampleBytes) { splitPlanesSse2(device, sampleBytes); }
  static __m128i pack24(__m128i w) { return pack24Sse2(w); }
};

struct Sse2Reverse {
  static __m128i reverseEachHalf(__m128i x) {
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  }
};

using Sse2 = ByTranspose<Sse2Reverse>;

// The byte of each 16-bit lane of a and b (part 0: low, 1: high), a's in bytes 0..7, b's in bytes 8..15.
template <ULONG kPart>
__m128i laneBytesOf(__m128i a, __m128i b) {
  if constexpr (kPart == 0) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  } else {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  }
}

// Stores the first kWords of the host words (four per register) at out.
template <ULONG kWords>
void storeWords(BYTE* out, const __m128i* words) {
  for (ULONG i = 0; i < kWords / 4; ++i) {
    storeBytes16(out + 16 * i, words[i]);
  }
  if constexpr (kWords % 4 != 0) {
    storeBytes8(out + 16 * (kWords / 4), words[kWords / 4]);
  }
}

template <class Isa>
struct DmaVector {
  // The lane bytes of lane group g (lanes 8g..8g+7, part kPart of 16-bit lanes) of both halves, lane 0 first.
  template <ULONG kLaneBytes, ULONG kPart>
  static __m128i laneGroup(const BYTE* halfA, const BYTE* halfB, ULONG group) {
    if constexpr (kLaneBytes == 1) {
      return _mm_unpacklo_epi64(loadBytes8(halfA + 8 * group), loadBytes8(halfB + 8 * group));
    } else {
      return laneBytesOf<kPart>(loadBytes16(halfA + 16 * group), loadBytes16(halfB + 16 * group));
    }
  }

  // The host words of the 16 channels that part kPart of the lanes of one frame carries, four per register:
  // byte k of each half of a transposed matrix is one byte of the sample of half channel k.
  template <ULONG kLaneBytes, ULONG kPart>
  static void decodePart(const BYTE* halfA, const BYTE* halfB, __m128i* words) {
    __m128i channelBytes[3];
    for (ULONG group = 0; group < 3; ++group) {
      const __m128i sampleBytes = Isa::sampleBytesOfLanes(laneGroup<kLaneBytes, kPart>(halfA, halfB, group));
      // Half A's byte k and half B's byte k side by side: channels 2k and 2k + 1 in channel order.
      channelBytes[group] = _mm_unpacklo_epi8(sampleBytes, _mm_unpackhi_epi64(sampleBytes, sampleBytes));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i low[2] = {_mm_unpacklo_epi8(zero, channelBytes[2]), _mm_unpackhi_epi8(zero, channelBytes[2])};
    const __m128i high[2] = {_mm_unpacklo_epi8(channelBytes[1], channelBytes[0]),
                             _mm_unpackhi_epi8(channelBytes[1], channelBytes[0])};
    for (ULONG i = 0; i < 2; ++i) {
      words[2 * i] = _mm_unpacklo_epi16(low[i], high[i]);
      words[2 * i + 1] = _mm_unpackhi_epi16(low[i], high[i]);
    }
  }

  template <ULONG kChannels, ULONG kFrameWidth>
  static ULONG decodeBlock(DmaCodecArgs* args) {
    constexpr ULONG kLaneBytes = laneBytes(kFrameWidth);
    constexpr ULONG kFrames = inputFramesPerBlock(kFrameWidth);
    constexpr ULONG kCount = kFrames * kChannels;
    DmaCodecBuffers buffers;
    if (!takeCodecBuffers(args, buffers)) {
      return kCount;
    }
    for (ULONG frame = 0; frame < kFrames; ++frame) {
      const BYTE* halfA = buffers.in + frame * inputFrameBytes(kFrameWidth);
      const BYTE* halfB = halfA + inputHalfBytes(kFrameWidth);
      __m128i words[8];
      decodePart<kLaneBytes, 0>(halfA, halfB, words);
      if constexpr (kChannels > 16) {
        decodePart<kLaneBytes, 1>(halfA, halfB, words + 4);
      }
      storeWords<kChannels>(buffers.out + frame * 4 * kChannels, words);
    }
    return kCount;
  }

  // The 48 bytes of one output frame from its device words (16, zero above the device channel count).
  static void encodeFrame(const __m128i* device, BYTE* frameBytes) {
    __m128i sampleBytes[3];
    Isa::gatherSampleBytes(device, sampleBytes);
    __m128i lanes[3];
    for (ULONG group = 0; group < 3; ++group) {
      lanes[group] = Isa::lanesOfSampleBytes(sampleBytes[group]);
    }
    storeBytes16(frameBytes, _mm_unpacklo_epi64(lanes[0], lanes[1]));
    storeBytes8(frameBytes + 16, lanes[2]);
    storeBytes16(frameBytes + kOutputHalfBytes, _mm_unpackhi_epi64(lanes[0], lanes[1]));
    storeBytes8(frameBytes + kOutputHalfBytes + 16, _mm_unpackhi_epi64(lanes[2], lanes[2]));
  }

  // Words [first, first + 4) of a host frame of kWords, zero at and above kWords.
  template <ULONG kWords>
  static __m128i hostWords(const BYTE* frame, ULONG first) {
    if (first + 4 <= kWords) {
      return loadBytes16(frame + 4 * first);
    }
    if (first + 2 <= kWords) {
      return loadBytes8(frame + 4 * first);
    }
    return _mm_setzero_si128();
  }

  template <ULONG kChannels, class Form>
  static ULONG encodeDirect(DmaCodecArgs* args) {
    constexpr ULONG kCount = Form::kFrames * kChannels * sizeof(ULONG);
    DmaCodecBuffers buffers;
    if (!takeEncoderBuffers<Form>(args, buffers)) {
      return kCount;
    }
    for (ULONG frame = 0; frame < Form::kFrames; ++frame) {
      const BYTE* host = buffers.in + frame * 4 * kChannels;
      const __m128i device[4] = {hostWords<kChannels>(host, 0), hostWords<kChannels>(host, 4),
                                 hostWords<kChannels>(host, 8), hostWords<kChannels>(host, 12)};
      encodeFrame(device, buffers.out + Form::frameOffset(frame));
    }
    return kCount;
  }

  // The delayed layouts: device channels 0..7 are host channels 0..7, device channel 9 host channel
  // kSameFrameHost, device channel 8 host channel kDelayedHost of the previous frame (the carry word before the
  // first).
  template <ULONG kHostChannels, ULONG kSameFrameHost, ULONG kDelayedHost, class Form>
  static ULONG encodeDelayed(DmaCodecArgs* args) {
    constexpr ULONG kCount = Form::kFrames * kHostChannels * sizeof(ULONG);
    DmaCodecBuffers buffers;
    if (!takeEncoderBuffers<Form>(args, buffers)) {
      return kCount;
    }
    ULONG held = *args->mpCarry;
    for (ULONG frame = 0; frame < Form::kFrames; ++frame) {
      const BYTE* host = buffers.in + frame * 4 * kHostChannels;
      ULONG sameFrame;
      ULONG delayed;
      std::memcpy(&sameFrame, host + 4 * kSameFrameHost, sizeof sameFrame);
      std::memcpy(&delayed, host + 4 * kDelayedHost, sizeof delayed);
      const __m128i device[4] = {
          loadBytes16(host), loadBytes16(host + 16),
          _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(held)), _mm_cvtsi32_si128(static_cast<int>(sameFrame))),
          _mm_setzero_si128()};
      encodeFrame(device, buffers.out + Form::frameOffset(frame));
      held = delayed;
    }
    *args->mpCarry = held;
    return kCount;
  }

  // Packed PCM decoders: a group of 32 words holds kChannels channels of 32 / kChannels frames, channel-major.
  // (32 channels: one frame per group, a plain copy, which the portable member is.)
  template <ULONG kChannels>
  static ULONG decodePlain(DmaCodecArgs* args) {
    constexpr ULONG kCount = 128;
    DmaCodecBuffers buffers;
    if (!takeCodecBuffers(args, buffers)) {
      return kCount;
    }
    if constexpr (kChannels == 16) {
      // Two frames per group: channels c, c + 1 of frames 0, 1 are four consecutive words.
      for (ULONG group = 0; group < 4; ++group) {
        const BYTE* in = buffers.in + 128 * group;
        BYTE* out = buffers.out + 128 * group;
        for (ULONG c = 0; c < 16; c += 4) {
          const __m128i a = _mm_shuffle_epi32(loadBytes16(in + 8 * c), _MM_SHUFFLE(3, 1, 2, 0));
          const __m128i b = _mm_shuffle_epi32(loadBytes16(in + 8 * c + 16), _MM_SHUFFLE(3, 1, 2, 0));
          storeBytes16(out + 4 * c, _mm_unpacklo_epi64(a, b));
          storeBytes16(out + 64 + 4 * c, _mm_unpackhi_epi64(a, b));
        }
      }
    } else {
      // Four frames per group: two 4 x 4 transposes of channels against frames.
      for (ULONG group = 0; group < 4; ++group) {
        const BYTE* in = buffers.in + 128 * group;
        BYTE* out = buffers.out + 128 * group;
        for (ULONG c = 0; c < 8; c += 4) {
          __m128i rows[4];
          for (ULONG i = 0; i < 4; ++i) {
            rows[i] = loadBytes16(in + 16 * (c + i));
          }
          transposeWords4x4(rows);
          for (ULONG frame = 0; frame < 4; ++frame) {
            storeBytes16(out + 32 * frame + 4 * c, rows[frame]);
          }
        }
      }
    }
    return kCount;
  }

  static void transposeWords4x4(__m128i* rows) {
    const __m128i t0 = _mm_unpacklo_epi32(rows[0], rows[1]);
    const __m128i t1 = _mm_unpacklo_epi32(rows[2], rows[3]);
    const __m128i t2 = _mm_unpackhi_epi32(rows[0], rows[1]);
    const __m128i t3 = _mm_unpackhi_epi32(rows[2], rows[3]);
    rows[0] = _mm_unpacklo_epi64(t0, t1);
    rows[1] = _mm_unpackhi_epi64(t0, t1);
    rows[2] = _mm_unpacklo_epi64(t2, t3);
    rows[3] = _mm_unpackhi_epi64(t2, t3);
  }

  // Packed PCM encoders: 160 host samples in the channel-major group order, 3 bytes each, into bytes 0..479.
  template <ULONG kChannels>
  static ULONG encodePlain(DmaCodecArgs* args) {
    constexpr ULONG kCount = 640;
    DmaCodecBuffers buffers;
    if (!takeCodecBuffers(args, buffers)) {
      return kCount;
    }
    // 10 runs of 16 samples in output order, 48 bytes each, stored as three 16-byte words.
    for (ULONG run = 0; run < 10; ++run) {
      __m128i words[4];
      if constexpr (kChannels == 8) {
        // Positions 4c + f of a group: channel c of frames 0..3, four channels per 4 x 4 transpose.
        const BYTE* frames = buffers.in + 128 * (run / 2) + 16 * (run % 2);
        for (ULONG frame = 0; frame < 4; ++frame) {
          words[frame] = loadBytes16(frames + 32 * frame);
        }
        transposeWords4x4(words);
      } else {
        for (ULONG i = 0; i < 4; ++i) {
          words[i] = outputOrderWords<kChannels>(buffers.in, 4 * run + i);
        }
      }
      __m128i samples[4];
      for (ULONG i = 0; i < 4; ++i) {
        samples[i] = Isa::pack24(words[i]);
      }
      BYTE* out = buffers.out + 48 * run;
      storeBytes16(out, _mm_or_si128(samples[0], _mm_slli_si128(samples[1], 12)));
      storeBytes16(out + 16, _mm_or_si128(_mm_srli_si128(samples[1], 4), _mm_slli_si128(samples[2], 8)));
      storeBytes16(out + 32, _mm_or_si128(_mm_srli_si128(samples[2], 8), _mm_slli_si128(samples[3], 4)));
    }
    return kCount;
  }

  // Host samples 4 x step .. 4 x step + 3 of the output order (16 and 32 channels).
  template <ULONG kChannels>
  static __m128i outputOrderWords(const BYTE* in, ULONG step) {
    if constexpr (kChannels == 32) {
      return loadBytes16(in + 16 * step);
    } else {
      // Positions 2c + f of a group: channels c, c + 1 of frames 0 and 1 interleaved.
      static_assert(kChannels == 16);
      const ULONG group = step / 8;
      const ULONG c = 2 * (step % 8);
      const BYTE* frames = in + 128 * group;
      return _mm_unpacklo_epi32(loadBytes8(frames + 4 * c), loadBytes8(frames + 64 + 4 * c));
    }
  }

  static const DmaCodecSet& set() {
    static constexpr DmaCodecSet kSet = {
        decodePlain<8>,
        decodePlain<16>,
        dmaDecodePlain32At32Bit,
        encodePlain<8>,
        encodePlain<16>,
        encodePlain<32>,
        decodeBlock<2, 16>,
        decodeBlock<4, 16>,
        decodeBlock<6, 16>,
        decodeBlock<8, 16>,
        decodeBlock<10, 16>,
        decodeBlock<12, 16>,
        decodeBlock<14, 16>,
        decodeBlock<16, 16>,
        decodeBlock<18, 32>,
        decodeBlock<20, 32>,
        decodeBlock<22, 32>,
        decodeBlock<24, 32>,
        decodeBlock<26, 32>,
        decodeBlock<28, 32>,
        decodeBlock<30, 32>,
        decodeBlock<32, 32>,
        encodeDirect<2, BlockForm>,
        encodeDirect<4, BlockForm>,
        encodeDirect<6, BlockForm>,
        encodeDirect<8, BlockForm>,
        encodeDirect<6, InterruptForm>,
        encodeDirect<8, InterruptForm>,
        encodeDirect<10, InterruptForm>,
        encodeDirect<16, InterruptForm>,
        encodeDirect<10, BlockForm>,
        encodeDirect<12, BlockForm>,
        encodeDirect<14, BlockForm>,
        encodeDirect<16, BlockForm>,
        encodeDelayed<8, 0, 1, BlockForm>,
        encodeDelayed<8, 2, 3, BlockForm>,
        encodeDelayed<8, 4, 5, BlockForm>,
        encodeDelayed<8, 6, 7, BlockForm>,
        encodeDelayed<10, 8, 9, BlockForm>,
        encodeDelayed<10, 8, 9, InterruptForm>,
    };
    return kSet;
  }
};

}  // namespace
