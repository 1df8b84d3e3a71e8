// Input converters: device bytes of one packet to host samples.
#include <algorithm>
#include <array>
#include <cstddef>

#include "IsoCodecsSampleFormats.h"
#include "PortableIsoCodecs.h"

namespace {

using namespace isocodecs;

// A host word that takes no device channel: written as 0.
constexpr std::int8_t kZero = -1;

// Host word k of each frame takes device channel kHostMap[k], or 0 where the entry is kZero.
template <class Format, std::uint32_t kDeviceChannels, std::size_t kHostWords,
          std::array<std::int8_t, kHostWords> kHostMap>
std::uint32_t decodeFrames(const IsoCodecArgs* args) {
  if (args == nullptr) {
    return 0;
  }
  constexpr std::uint32_t kDeviceFrameBytes = Format::kBytes * kDeviceChannels;
  constexpr std::uint32_t kHostFrameBytes = 4 * kHostWords;
  // Only whole frames that fit both sides are converted. In usbDecode24Expand2To4Portable a device
  // frame is 6 bytes and a host frame 16: mCount 20 and mCapacity 64 give min(3, 4) = 3 frames,
  // the last 2 input bytes are ignored and the result is 12 words.
  const std::uint32_t frames = std::min(args->mCount / kDeviceFrameBytes, args->mCapacity / kHostFrameBytes);
  // With either buffer null nothing is written, yet the return value still reports what the two
  // sizes would give, so it is no proof of output.
  if (args->mpSource != nullptr && args->mpDestination != nullptr) {
    const auto* source = static_cast<const std::uint8_t*>(args->mpSource);
    auto* destination = static_cast<std::uint8_t*>(args->mpDestination);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      // The whole device frame is read before its host words are written, so a map may repeat,
      // reorder or drop channels.
      std::array<std::uint32_t, kDeviceChannels> device;
      for (std::uint32_t channel = 0; channel < kDeviceChannels; ++channel) {
        device[channel] = Format::read(source + channel * Format::kBytes);
      }
      for (std::size_t word = 0; word < kHostWords; ++word) {
        // The kZero test has to come first, because -1 must not index device.
        storeHostWord(destination + 4 * word, kHostMap[word] == kZero ? 0 : device[kHostMap[word]]);
      }
      source += kDeviceFrameBytes;
      destination += kHostFrameBytes;
    }
  }
  return frames * kHostWords;
}

// Packs the channel list into a std::array used as a template argument, so the map is fixed at
// compile time and its length sets kHostWords.
template <class Format, std::uint32_t kDeviceChannels, std::int8_t... kHostMap>
std::uint32_t decodeMap(const IsoCodecArgs* args) {
  return decodeFrames<Format, kDeviceChannels, sizeof...(kHostMap),
                      std::array<std::int8_t, sizeof...(kHostMap)>{kHostMap...}>(args);
}

// Treats each sample as a frame of one channel, so interleaved channels pass through in order
// whatever their number. A packet that ends in mid-frame still yields its leading samples.
template <class Format>
std::uint32_t decodeSamples(const IsoCodecArgs* args) {
  return decodeMap<Format, 1, 0>(args);
}

}  // namespace

std::uint32_t usbDecode16Portable(const IsoCodecArgs* args) {
  return decodeSamples<Pcm16>(args);
}

// Channel 0 is listed twice, so each 2-byte sample fills 8 host bytes.
std::uint32_t usbDecode16MonoToStereoPortable(const IsoCodecArgs* args) {
  return decodeMap<Pcm16, 1, 0, 0>(args);
}

std::uint32_t usbDecode24Portable(const IsoCodecArgs* args) {
  return decodeSamples<Pcm24Std>(args);
}

std::uint32_t usbDecode24_HLMPortable(const IsoCodecArgs* args) {
  return decodeSamples<Pcm24Hlm>(args);
}

std::uint32_t usbDecode24_HMLPortable(const IsoCodecArgs* args) {
  return decodeSamples<Pcm24Hml>(args);
}

std::uint32_t usbDecode24Expand2To4Portable(const IsoCodecArgs* args) {
  return decodeMap<Pcm24Std, 2, 0, 1, kZero, kZero>(args);
}

std::uint32_t usbDecode24Expand2To6Portable(const IsoCodecArgs* args) {
  return decodeMap<Pcm24Std, 2, 0, 1, kZero, kZero, kZero, kZero>(args);
}

// The last two host words are written as 0 rather than skipped, so no old buffer contents remain
// in them.
std::uint32_t usbDecode24Expand4To6Portable(const IsoCodecArgs* args) {
  return decodeMap<Pcm24Std, 4, 0, 1, 2, 3, kZero, kZero>(args);
}

std::uint32_t usbDecode32MsbPortable(const IsoCodecArgs* args) {
  return decodeSamples<Pcm32Msb>(args);
}

std::uint32_t usbDecode32Portable(const IsoCodecArgs* args) {
  return decodeSamples<Pcm32>(args);
}
