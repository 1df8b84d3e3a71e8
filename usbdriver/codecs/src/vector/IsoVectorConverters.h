// The vector isochronous converters over one instruction set: Isa gives the 24-bit unpack and pack, the 16-bit
// packs and the byte swap, everything else is SSE2. Each converter runs its vector loop over a prefix of whole frames
// and leaves the frames that do not fill a vector step to the portable member, so the result and the bytes written are
// the portable member's.
//
// Included by one translation unit per instruction set, each compiled for its set; everything here has
// internal linkage, so the copies never mix.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "../PortableIsoCodecs.h"
#include "codecs/IsoCodecSets.h"

namespace {

inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load8(const std::uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Bytes 0..11 from p[0..11], reading nothing beyond.
inline __m128i load12(const std::uint8_t* p) {
  std::uint32_t last;
  std::memcpy(&last, p + 8, sizeof last);
  return _mm_unpacklo_epi64(load8(p), _mm_cvtsi32_si128(static_cast<int>(last)));
}

inline void store16(std::uint8_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

inline void store8(std::uint8_t* p, __m128i x) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
}

// Bytes 0..11 of x to p[0..11], writing nothing beyond.
inline void store12(std::uint8_t* p, __m128i x) {
  store8(p, x);
  const std::uint32_t last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
  std::memcpy(p + 8, &last, sizeof last);
}

inline __m128i mask32(std::uint32_t m) {
  return _mm_set1_epi32(static_cast<int>(m));
}

inline __m128i mask64(std::uint64_t m) {
  return _mm_set1_epi64x(static_cast<long long>(m));
}

// Byte orders of a 24-bit device sample: kPosition[j - 1] is where host byte j (1: bits 15..8, 2: bits
// 23..16, 3: bits 31..24) sits among the sample's three device bytes.
struct OrderStd {
  static constexpr int kPosition[3] = {0, 1, 2};
};
struct OrderHml {
  static constexpr int kPosition[3] = {2, 1, 0};
};
struct OrderHlm {
  static constexpr int kPosition[3] = {1, 2, 0};
};

// The SSE2 forms.
struct Sse2 {
  // Host words whose bytes 1..3 are device bytes 0..2 (standard order) into the words of Order, both ways.
  template <class Order>
  static __m128i fromStandard(__m128i w) {
    if constexpr (Order::kPosition[0] == 2) {  // H, M, L: bytes 1 and 3 exchanged
      return _mm_or_si128(
          _mm_or_si128(_mm_and_si128(_mm_slli_epi32(w, 16), mask32(0xFF000000)), _mm_and_si128(w, mask32(0x00FF0000))),
          _mm_and_si128(_mm_srli_epi32(w, 16), mask32(0x0000FF00)));
    } else if constexpr (Order::kPosition[0] == 1) {  // H, L, M
      return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 8), mask32(0x00FFFF00)),
                          _mm_and_si128(_mm_slli_epi32(w, 16), mask32(0xFF000000)));
    } else {
      return w;
    }
  }
  template <class Order>
  static __m128i toStandard(__m128i w) {
    if constexpr (Order::kPosition[0] == 1) {  // H, L, M
      return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 16), mask32(0x0000FF00)),
                          _mm_and_si128(_mm_slli_epi32(w, 8), mask32(0xFFFF0000)));
    } else {
      return fromStandard<Order>(w);
    }
  }

  // Four device samples in bytes 0..11 into four host words (bits 7..0 zero).
  template <class Order>
  static __m128i unpack24(__m128i x) {
    // Samples 0, 1 in bytes 0..5 of the low half, samples 2, 3 in bytes 0..5 of the high half.
    const __m128i halves = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
    const __m128i w = _mm_or_si128(_mm_and_si128(_mm_slli_epi64(halves, 8), mask64(0xFFFFFF00)),
                                   _mm_and_si128(_mm_slli_epi64(halves, 16), mask64(0xFFFFFF0000000000)));
    return fromStandard<Order>(w);
  }

  // Four host words into four device samples in bytes 0..11 (bytes 12..15 zero).
  template <class Order>
  static __m128i pack24(__m128i w) {
    const __m128i v = toStandard<Order>(w);
    const __m128i halves = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(v, 8), mask64(0xFFFFFF)),
                                        _mm_and_si128(_mm_srli_epi64(v, 16), mask64(0xFFFFFF000000)));
    return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
  }

  static __m128i top16(__m128i a, __m128i b) { return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)); }

  // Bits 31..16 of eight host words in the order 0, 2, 4, 6, 1, 3, 5, 7.
  static __m128i evenThenOdd16(__m128i a, __m128i b) {
    const __m128i samples = top16(a, b);
    const __m128i pairs =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(samples, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
  }

  static __m128i byteSwap32(__m128i x) {
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  }
};

// Runs body over a prefix of the frames and the portable member over the rest. A frame is countPerFrame
// of the record's count, sourceFrameBytes and destinationFrameBytes of the buffers and resultPerFrame of
// the result; body(destination, source, frames) returns the frames it converted.
template <std::uint32_t kCountPerFrame, std::uint32_t kSourceFrameBytes, std::uint32_t kDestinationFrameBytes,
          std::uint32_t kResultPerFrame, IsoCodecFn kPortable, class Body>
std::uint32_t convertFrames(const IsoCodecArgs* args, Body body) {
  if (args == nullptr) {
    return 0;
  }
  const std::uint32_t frames = std::min(args->mCount / kCountPerFrame, args->mCapacity / kDestinationFrameBytes);
  if (args->mpSource != nullptr && args->mpDestination != nullptr && frames != 0) {
    const auto* source = static_cast<const std::uint8_t*>(args->mpSource);
    auto* destination = static_cast<std::uint8_t*>(args->mpDestination);
    const std::uint32_t done = body(destination, source, frames);
    if (done < frames) {
      const std::uint32_t rest = frames - done;
      const IsoCodecArgs tail{destination + done * kDestinationFrameBytes, source + done * kSourceFrameBytes,
                              rest * kCountPerFrame, rest * kDestinationFrameBytes};
      kPortable(&tail);
    }
  }
  return frames * kResultPerFrame;
}

// Input converters: kDeviceChannels samples of kBytes per device frame into kHostWords per host frame.
template <std::uint32_t kBytes, std::uint32_t kDeviceChannels, std::uint32_t kHostWords, IsoCodecFn kPortable,
          class Body>
std::uint32_t decodeFrames(const IsoCodecArgs* args, Body body) {
  return convertFrames<kBytes * kDeviceChannels, kBytes * kDeviceChannels, 4 * kHostWords, kHostWords, kPortable>(args,
                                                                                                                  body);
}

// Output converters: kHostChannels words per host frame into kDeviceChannels samples of kBytes.
template <std::uint32_t kBytes, std::uint32_t kDeviceChannels, std::uint32_t kHostChannels, IsoCodecFn kPortable,
          class Body>
std::uint32_t encodeFrames(const IsoCodecArgs* args, Body body) {
  return convertFrames<kDeviceChannels, 4 * kHostChannels, kBytes * kDeviceChannels, kBytes * kDeviceChannels,
                       kPortable>(args, body);
}

template <class Isa>
struct IsoVector {
  // 24-bit samples, one per host word, four per step; a whole 16-byte load where the source holds it.
  template <class Order, IsoCodecFn kPortable>
  static std::uint32_t decode24(const IsoCodecArgs* args) {
    return decodeFrames<3, 1, 1, kPortable>(args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
      const std::uint32_t steps = frames / 4;
      std::uint32_t step = 0;
      for (; step + 1 < steps; ++step) {
        store16(out + 16 * step, Isa::template unpack24<Order>(load16(in + 12 * step)));
      }
      if (step < steps) {
        store16(out + 16 * step, Isa::template unpack24<Order>(load12(in + 12 * step)));
      }
      return steps * 4;
    });
  }

  // Two 2-channel device frames per step into host frames of kHostWords.
  template <std::uint32_t kHostWords, IsoCodecFn kPortable>
  static std::uint32_t decode24Expand2(const IsoCodecArgs* args) {
    return decodeFrames<3, 2, kHostWords, kPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const __m128i zero = _mm_setzero_si128();
          const std::uint32_t steps = frames / 2;
          for (std::uint32_t step = 0; step < steps; ++step) {
            const __m128i w = Isa::template unpack24<OrderStd>(load12(in + 12 * step));
            std::uint8_t* pair = out + 2 * 4 * kHostWords * step;
            store16(pair, _mm_unpacklo_epi64(w, zero));
            store16(pair + 4 * kHostWords, _mm_unpackhi_epi64(w, zero));
            for (std::uint32_t word = 4; word < kHostWords; word += 2) {
              store8(pair + 4 * word, zero);
              store8(pair + 4 * kHostWords + 4 * word, zero);
            }
          }
          return steps * 2;
        });
  }

  static std::uint32_t decode24Expand4To6(const IsoCodecArgs* args) {
    return decodeFrames<3, 4, 6, usbDecode24Expand4To6Portable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          for (std::uint32_t frame = 0; frame < frames; ++frame) {
            store16(out + 24 * frame, Isa::template unpack24<OrderStd>(load12(in + 12 * frame)));
            store8(out + 24 * frame + 16, _mm_setzero_si128());
          }
          return frames;
        });
  }

  static std::uint32_t decode16(const IsoCodecArgs* args) {
    return decodeFrames<2, 1, 1, usbDecode16Portable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const __m128i zero = _mm_setzero_si128();
          const std::uint32_t steps = frames / 8;
          for (std::uint32_t step = 0; step < steps; ++step) {
            const __m128i samples = load16(in + 16 * step);
            store16(out + 32 * step, _mm_unpacklo_epi16(zero, samples));
            store16(out + 32 * step + 16, _mm_unpackhi_epi16(zero, samples));
          }
          return steps * 8;
        });
  }

  static std::uint32_t decode16MonoToStereo(const IsoCodecArgs* args) {
    return decodeFrames<2, 1, 2, usbDecode16MonoToStereoPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 4;
          for (std::uint32_t step = 0; step < steps; ++step) {
            const __m128i words = _mm_unpacklo_epi16(_mm_setzero_si128(), load8(in + 8 * step));
            store16(out + 32 * step, _mm_unpacklo_epi32(words, words));
            store16(out + 32 * step + 16, _mm_unpackhi_epi32(words, words));
          }
          return steps * 4;
        });
  }

  static std::uint32_t decode32Msb(const IsoCodecArgs* args) {
    return decodeFrames<4, 1, 1, usbDecode32MsbPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 4;
          for (std::uint32_t step = 0; step < steps; ++step) {
            store16(out + 16 * step, Isa::byteSwap32(load16(in + 16 * step)));
          }
          return steps * 4;
        });
  }

  // The host word unchanged: a copy.
  static std::uint32_t copy32(std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
    std::memcpy(out, in, std::size_t{frames} * 4);
    return frames;
  }

  static std::uint32_t decode32(const IsoCodecArgs* args) {
    return decodeFrames<4, 1, 1, usbDecode32Portable>(args, copy32);
  }

  // Four host words into four 24-bit samples per step; a whole 16-byte store where the destination has room.
  template <class Order, IsoCodecFn kPortable>
  static std::uint32_t encode24(const IsoCodecArgs* args) {
    return encodeFrames<3, 1, 1, kPortable>(args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
      const std::uint32_t steps = frames / 4;
      storeSteps24(out, steps,
                   [in](std::uint32_t step) { return Isa::template pack24<Order>(load16(in + 16 * step)); });
      return steps * 4;
    });
  }

  // Stores the 12 sample bytes of each step: 16 bytes at a time but for the last step, whose 4 bytes behind are
  // not the converter's.
  template <class Samples>
  static void storeSteps24(std::uint8_t* out, std::uint32_t steps, Samples samples) {
    if (steps == 0) {
      return;
    }
    std::uint32_t step = 0;
    for (; step + 1 < steps; ++step) {
      store16(out + 12 * step, samples(step));
    }
    store12(out + 12 * step, samples(step));
  }

  // Two 2-channel frames per step, the samples of each pair exchanged.
  static std::uint32_t encode24Swap(const IsoCodecArgs* args) {
    return encodeFrames<3, 2, 2, usbEncode24STD_SwapPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 2;
          storeSteps24(out, steps, [in](std::uint32_t step) {
            return Isa::template pack24<OrderStd>(_mm_shuffle_epi32(load16(in + 16 * step), _MM_SHUFFLE(2, 3, 0, 1)));
          });
          return steps * 2;
        });
  }

  // Four device channels from the first four words of a host frame of kHostChannels, in the order kShuffle.
  template <std::uint32_t kHostChannels, int kShuffle, IsoCodecFn kPortable>
  static std::uint32_t encode24Map4(const IsoCodecArgs* args) {
    return encodeFrames<3, 4, kHostChannels, kPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          storeSteps24(out, frames, [in](std::uint32_t frame) {
            return Isa::template pack24<OrderStd>(_mm_shuffle_epi32(load16(in + 4 * kHostChannels * frame), kShuffle));
          });
          return frames;
        });
  }

  // Two device channels from the first two words of a host frame of kHostChannels; two frames per step.
  template <std::uint32_t kHostChannels, IsoCodecFn kPortable>
  static std::uint32_t encode24Map2(const IsoCodecArgs* args) {
    return encodeFrames<3, 2, kHostChannels, kPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 2;
          storeSteps24(out, steps, [in](std::uint32_t step) {
            const std::uint8_t* pair = in + 2 * 4 * kHostChannels * step;
            return Isa::template pack24<OrderStd>(_mm_unpacklo_epi64(load8(pair), load8(pair + 4 * kHostChannels)));
          });
          return steps * 2;
        });
  }

  static std::uint32_t encode16(const IsoCodecArgs* args) {
    return encodeFrames<2, 1, 1, usbEncode16Portable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 8;
          for (std::uint32_t step = 0; step < steps; ++step) {
            store16(out + 16 * step, Isa::top16(load16(in + 32 * step), load16(in + 32 * step + 16)));
          }
          return steps * 8;
        });
  }

  // Whole groups of 8: the even positions of the group, then the odd ones.
  static std::uint32_t encode16Block4(const IsoCodecArgs* args) {
    return encodeFrames<2, 1, 1, usbEncode16Block4Portable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 8;
          for (std::uint32_t step = 0; step < steps; ++step) {
            store16(out + 16 * step, Isa::evenThenOdd16(load16(in + 32 * step), load16(in + 32 * step + 16)));
          }
          return steps * 8;
        });
  }

  static std::uint32_t encode32Msb(const IsoCodecArgs* args) {
    return encodeFrames<4, 1, 1, usbEncode32MsbPortable>(
        args, [](std::uint8_t* out, const std::uint8_t* in, std::uint32_t frames) {
          const std::uint32_t steps = frames / 4;
          for (std::uint32_t step = 0; step < steps; ++step) {
            store16(out + 16 * step, Isa::byteSwap32(load16(in + 16 * step)));
          }
          return steps * 4;
        });
  }

  static std::uint32_t encode32(const IsoCodecArgs* args) {
    return encodeFrames<4, 1, 1, usbEncode32Portable>(args, copy32);
  }

  static constexpr IsoCodecSet kSet = {
      decode16,
      decode16MonoToStereo,
      decode24<OrderStd, usbDecode24Portable>,
      decode24<OrderHlm, usbDecode24_HLMPortable>,
      decode24<OrderHml, usbDecode24_HMLPortable>,
      decode24Expand2<4, usbDecode24Expand2To4Portable>,
      decode24Expand2<6, usbDecode24Expand2To6Portable>,
      decode24Expand4To6,
      decode32Msb,
      decode32,
      encode16,
      encode16Block4,
      encode24<OrderStd, usbEncode24STDPortable>,
      encode24Swap,
      encode24<OrderHlm, usbEncode24_HLMPortable>,
      encode24<OrderHml, usbEncode24_HMLPortable>,
      encode24Map2<4, usbEncode24Map4To2Portable>,
      encode24Map4<4, _MM_SHUFFLE(1, 0, 1, 0), usbEncode24Map4To4Dup12Portable>,
      encode24Map4<4, _MM_SHUFFLE(1, 0, 3, 2), usbEncode24Map4To4SwapPortable>,
      encode24Map4<4, _MM_SHUFFLE(3, 2, 3, 2), usbEncode24Map4To4Dup34Portable>,
      encode24Map2<6, usbEncode24Map6To2Portable>,
      encode24Map4<6, _MM_SHUFFLE(3, 2, 1, 0), usbEncode24Map6To4Portable>,
      encode32Msb,
      encode32,
  };
};

}  // namespace
