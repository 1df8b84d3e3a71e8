#include "codecs/BitSlicedEncoders.h"

#include <cstring>

#include "BitTranspose.h"
#include "codecs/BitSlicedFrame.h"
#include "codecs/DmaCodecPrologue.h"

namespace {

using namespace bitsliced;

inline constexpr ULONG kMaxDeviceChannels = 16;

// Channel layouts: source(c) is the host channel that feeds device channel c, or kHostChannels for
// the held sample: in the delayed layouts device channel 8 takes kDelayedHostChannel of the previous
// frame, kept across calls in the carry word.
template <ULONG Channels>
struct DirectLayout {
  static constexpr ULONG kHostChannels = Channels;
  static constexpr ULONG kDeviceChannels = Channels;
  static constexpr bool kDelayed = false;
  static constexpr ULONG kDelayedHostChannel = 0;
  static constexpr ULONG source(ULONG deviceChannel) { return deviceChannel; }
};

// Output mode m: host pair m once more on device channels 9 (same frame) and 8 (previous frame).
template <ULONG Mode>
struct OutputModeLayout {
  static constexpr ULONG kHostChannels = 8;
  static constexpr ULONG kDeviceChannels = 10;
  static constexpr bool kDelayed = true;
  static constexpr ULONG kDelayedHostChannel = 2 * Mode + 1;
  static constexpr ULONG source(ULONG deviceChannel) {
    return deviceChannel == 9 ? 2 * Mode : deviceChannel == 8 ? kHostChannels : deviceChannel;
  }
};

// Orvista: host channel 8 on device channel 9, host channel 9 a frame late on device channel 8.
struct OrvistaLayout {
  static constexpr ULONG kHostChannels = 10;
  static constexpr ULONG kDeviceChannels = 10;
  static constexpr bool kDelayed = true;
  static constexpr ULONG kDelayedHostChannel = 9;
  static constexpr ULONG source(ULONG deviceChannel) {
    return deviceChannel == 9 ? 8 : deviceChannel == 8 ? kHostChannels : deviceChannel;
  }
};

// The 24 lane bytes of output half Half from the samples of its device channels 2k + Half < Channels.
// Byte k of sampleBytes[g] is byte g (from the top) of the sample of device channel 2k + Half.
template <ULONG Channels, ULONG Half>
void encodeHalf(const ULONG* samples, BYTE* lanes) {
  std::uint64_t sampleBytes[3] = {};
  for (ULONG k = 0; 2 * k + Half < Channels; ++k) {
    const ULONG sample = samples[2 * k + Half];
    for (ULONG group = 0; group < 3; ++group) {
      sampleBytes[group] |= static_cast<std::uint64_t>((sample >> (24 - 8 * group)) & 0xFF) << (8 * k);
    }
  }
  for (ULONG group = 0; group < 3; ++group) {
    storeBigEndian64(lanes + 8 * group, transposeBits8x8(sampleBytes[group]));
  }
}

template <class Layout, class Form>
ULONG encodeFrames(DmaCodecArgs* args) {
  static_assert(Layout::kDeviceChannels <= kMaxDeviceChannels);
  constexpr ULONG kCount = Form::kFrames * Layout::kHostChannels * sizeof(ULONG);
  DmaCodecBuffers buffers;
  if (!takeEncoderBuffers<Form>(args, buffers)) {
    return kCount;
  }
  const BYTE* in = buffers.in;
  BYTE* out = buffers.out;
  constexpr ULONG kHostBytes = Layout::kHostChannels * sizeof(ULONG);
  // The host samples of one frame, followed by the held sample of the delayed layouts.
  ULONG sources[Layout::kHostChannels + 1] = {};
  if constexpr (Layout::kDelayed) {
    sources[Layout::kHostChannels] = *args->mpCarry;
  }
  for (ULONG frame = 0; frame < Form::kFrames; ++frame) {
    std::memcpy(sources, in + frame * kHostBytes, kHostBytes);
    ULONG device[Layout::kDeviceChannels];
    for (ULONG channel = 0; channel < Layout::kDeviceChannels; ++channel) {
      device[channel] = sources[Layout::source(channel)];
    }
    BYTE* frameBytes = out + Form::frameOffset(frame);
    encodeHalf<Layout::kDeviceChannels, 0>(device, frameBytes);
    encodeHalf<Layout::kDeviceChannels, 1>(device, frameBytes + kOutputHalfBytes);
    if constexpr (Layout::kDelayed) {
      sources[Layout::kHostChannels] = sources[Layout::kDelayedHostChannel];
    }
  }
  if constexpr (Layout::kDelayed) {
    *args->mpCarry = sources[Layout::kHostChannels];
  }
  return kCount;
}

}  // namespace

ULONG dmaEncode02To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<2>, BlockForm>(args);
}
ULONG dmaEncode04To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<4>, BlockForm>(args);
}
ULONG dmaEncode06To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<6>, BlockForm>(args);
}
ULONG dmaEncode08To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<8>, BlockForm>(args);
}
ULONG dmaEncode06To16From32BitInt(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<6>, InterruptForm>(args);
}
ULONG dmaEncode08To16From32BitInt(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<8>, InterruptForm>(args);
}
ULONG dmaEncode10To16From32BitInt(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<10>, InterruptForm>(args);
}
ULONG dmaEncode16To16From32BitInt(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<16>, InterruptForm>(args);
}
ULONG dmaEncode10To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<10>, BlockForm>(args);
}
ULONG dmaEncode12To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<12>, BlockForm>(args);
}
ULONG dmaEncode14To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<14>, BlockForm>(args);
}
ULONG dmaEncode16To16From32Bit(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<16>, BlockForm>(args);
}
ULONG dmaEncode08To16From32BitMode0(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<0>, BlockForm>(args);
}
ULONG dmaEncode08To16From32BitMode1(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<1>, BlockForm>(args);
}
ULONG dmaEncode08To16From32BitMode2(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<2>, BlockForm>(args);
}
ULONG dmaEncode08To16From32BitMode3(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<3>, BlockForm>(args);
}
ULONG dmaEncode10To16From32BitOrvista(DmaCodecArgs* args) {
  return encodeFrames<OrvistaLayout, BlockForm>(args);
}
ULONG dmaEncode10To16From32BitOrvistaInt(DmaCodecArgs* args) {
  return encodeFrames<OrvistaLayout, InterruptForm>(args);
}
