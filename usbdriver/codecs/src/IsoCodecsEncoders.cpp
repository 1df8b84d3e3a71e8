// Output converters: host samples of one chunk to device bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "IsoCodecsSampleFormats.h"
#include "PortableIsoCodecs.h"

// GCC's vectoriser turns these byte shuffles into vector shifts spilled to the stack; the switch is GCC's own.
#if defined(__clang__)
#define TARVIK_SCALAR_LOOP
#else
#define TARVIK_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#endif
namespace {

using namespace isocodecs;

// Device channel c of each frame takes host channel kDeviceMap[c] of a host frame of kHostChannels.
template <class Format, std::uint32_t kHostChannels, std::size_t kDeviceChannels,
          std::array<std::uint8_t, kDeviceChannels> kDeviceMap>
std::uint32_t encodeFrames(const IsoCodecArgs* args) {
  if (args == nullptr) {
    return 0;
  }
  constexpr std::uint32_t kDeviceFrameBytes = Format::kBytes * kDeviceChannels;
  const std::uint32_t frames =
      std::min<std::uint32_t>(args->mCount / kDeviceChannels, args->mCapacity / kDeviceFrameBytes);
  if (args->mpSource != nullptr && args->mpDestination != nullptr) {
    const auto* source = static_cast<const std::uint8_t*>(args->mpSource);
    auto* destination = static_cast<std::uint8_t*>(args->mpDestination);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      for (std::size_t channel = 0; channel < kDeviceChannels; ++channel) {
        Format::write(destination + channel * Format::kBytes, loadHostWord(source + 4 * kDeviceMap[channel]));
      }
      source += 4 * kHostChannels;
      destination += kDeviceFrameBytes;
    }
  }
  return frames * kDeviceFrameBytes;
}

template <class Format, std::uint32_t kHostChannels, std::uint8_t... kDeviceMap>
std::uint32_t encodeMap(const IsoCodecArgs* args) {
  return encodeFrames<Format, kHostChannels, sizeof...(kDeviceMap),
                      std::array<std::uint8_t, sizeof...(kDeviceMap)>{kDeviceMap...}>(args);
}

template <class Format>
std::uint32_t encodeSamples(const IsoCodecArgs* args) {
  return encodeMap<Format, 1, 0>(args);
}

template <std::uint32_t kHostChannels, std::uint8_t... kDeviceMap>
std::uint32_t encodeMap24(const IsoCodecArgs* args) {
  return encodeMap<Pcm24Std, kHostChannels, kDeviceMap...>(args);
}

// One device sample per host word: Run converts whole runs of samples at its own width (kSamples host
// words into kSamples x Format::kBytes bytes per step, count a multiple of kSamples), and the samples
// left over go one by one.
template <class Format, class Run>
std::uint32_t encodeRuns(const IsoCodecArgs* args) {
  if (args == nullptr) {
    return 0;
  }
  const std::uint32_t samples = std::min(args->mCount, args->mCapacity / Format::kBytes);
  if (args->mpSource != nullptr && args->mpDestination != nullptr) {
    const auto* source = static_cast<const std::uint8_t*>(args->mpSource);
    auto* destination = static_cast<std::uint8_t*>(args->mpDestination);
    const std::uint32_t whole = samples - samples % Run::kSamples;
    Run::convert(destination, source, whole);
    for (std::uint32_t sample = whole; sample < samples; ++sample) {
      Format::write(destination + sample * Format::kBytes, loadHostWord(source + 4 * sample));
    }
  }
  return samples * Format::kBytes;
}

struct CopyRun {
  static constexpr std::uint32_t kSamples = 1;
  static void convert(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t samples) {
    std::memcpy(destination, source, std::size_t{samples} * 4);
  }
};

#if defined(__SSE2__)
// Four words at a time: the 16-bit halves of each word exchanged, then the bytes of each half.
struct ByteSwapRun {
  static constexpr std::uint32_t kSamples = 4;
  static void convert(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t samples) {
    for (std::uint32_t sample = 0; sample < samples; sample += kSamples) {
      __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * sample));
      words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
      words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * sample), words);
    }
  }
};
#else
// Whole-word loads and stores, the vectoriser kept off as in Hml24Run.
struct ByteSwapRun {
  static constexpr std::uint32_t kSamples = 1;
  TARVIK_SCALAR_LOOP static void convert(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t samples) {
    for (std::uint32_t sample = 0; sample < samples; ++sample) {
      storeHostWord(destination + 4 * sample, __builtin_bswap32(loadHostWord(source + 4 * sample)));
    }
  }
};
#endif

// Four samples H, M, L into three words: the byte-swapped host word holds H, M, L in its low three bytes.
// The vectoriser is kept off this loop: it turns the shifts into vector shifts spilled to the stack and
// stored byte by byte, slower than the scalar loop.
struct Hml24Run {
  static constexpr std::uint32_t kSamples = 4;
  TARVIK_SCALAR_LOOP static void convert(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t samples) {
    for (std::uint32_t sample = 0; sample < samples; sample += kSamples) {
      const std::uint8_t* in = source + 4 * sample;
      const std::uint32_t a = __builtin_bswap32(loadHostWord(in));
      const std::uint32_t b = __builtin_bswap32(loadHostWord(in + 4));
      const std::uint32_t c = __builtin_bswap32(loadHostWord(in + 8));
      const std::uint32_t d = __builtin_bswap32(loadHostWord(in + 12));
      std::uint8_t* out = destination + 3 * sample;
      storeHostWord(out, (a & 0xFFFFFF) | (b << 24));
      storeHostWord(out + 4, ((b >> 8) & 0xFFFF) | (c << 16));
      storeHostWord(out + 8, ((c >> 16) & 0xFF) | (d << 8));
    }
  }
};

// Writes host samples [first, end) of the group, stepping by 2.
void writeEveryOther(std::uint8_t*& destination, const std::uint8_t* group, std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t position = first; position < end; position += 2) {
    Pcm16::write(destination, loadHostWord(group + 4 * position));
    destination += Pcm16::kBytes;
  }
}

}  // namespace

std::uint32_t usbEncode16Portable(const IsoCodecArgs* args) {
  return encodeSamples<Pcm16>(args);
}

std::uint32_t usbEncode16Block4Portable(const IsoCodecArgs* args) {
  if (args == nullptr) {
    return 0;
  }
  constexpr std::uint32_t kGroup = 8;
  const std::uint32_t samples = std::min(args->mCount, args->mCapacity / Pcm16::kBytes);
  if (args->mpSource != nullptr && args->mpDestination != nullptr) {
    const auto* source = static_cast<const std::uint8_t*>(args->mpSource);
    auto* destination = static_cast<std::uint8_t*>(args->mpDestination);
    for (std::uint32_t start = 0; start < samples; start += kGroup) {
      const std::uint32_t length = std::min(kGroup, samples - start);
      const std::uint8_t* group = source + 4 * start;
      writeEveryOther(destination, group, 0, length);
      writeEveryOther(destination, group, 1, length);
    }
  }
  return samples * Pcm16::kBytes;
}

std::uint32_t usbEncode24STDPortable(const IsoCodecArgs* args) {
  return encodeSamples<Pcm24Std>(args);
}

std::uint32_t usbEncode24STD_SwapPortable(const IsoCodecArgs* args) {
  return encodeMap24<2, 1, 0>(args);
}

std::uint32_t usbEncode24_HLMPortable(const IsoCodecArgs* args) {
  return encodeSamples<Pcm24Hlm>(args);
}

std::uint32_t usbEncode24_HMLPortable(const IsoCodecArgs* args) {
  return encodeRuns<Pcm24Hml, Hml24Run>(args);
}

std::uint32_t usbEncode24Map4To2Portable(const IsoCodecArgs* args) {
  return encodeMap24<4, 0, 1>(args);
}

std::uint32_t usbEncode24Map4To4Dup12Portable(const IsoCodecArgs* args) {
  return encodeMap24<4, 0, 1, 0, 1>(args);
}

std::uint32_t usbEncode24Map4To4SwapPortable(const IsoCodecArgs* args) {
  return encodeMap24<4, 2, 3, 0, 1>(args);
}

std::uint32_t usbEncode24Map4To4Dup34Portable(const IsoCodecArgs* args) {
  return encodeMap24<4, 2, 3, 2, 3>(args);
}

std::uint32_t usbEncode24Map6To2Portable(const IsoCodecArgs* args) {
  return encodeMap24<6, 0, 1>(args);
}

std::uint32_t usbEncode24Map6To4Portable(const IsoCodecArgs* args) {
  return encodeMap24<6, 0, 1, 2, 3>(args);
}

std::uint32_t usbEncode32MsbPortable(const IsoCodecArgs* args) {
  return encodeRuns<Pcm32Msb, ByteSwapRun>(args);
}

std::uint32_t usbEncode32Portable(const IsoCodecArgs* args) {
  return encodeRuns<Pcm32, CopyRun>(args);
}
