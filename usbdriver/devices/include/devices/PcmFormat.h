// The sample layout of one stream direction: how many channels travel on the wire, how many the clients
// see, and the bytes of a sample and of a wire frame.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct PcmFormat {
  static constexpr std::uint32_t kMaxChannels = 32;
  static constexpr std::uint32_t kUnitReciprocal = 65536;

  std::uint32_t mBytesPerFrame;   // bytes per sample x wire channels
  std::uint32_t mBytesPerSample;  // 2, 3 or 4; 0 for a resolution no converter takes
  std::uint32_t mWireChannels;    // channels in the USB stream
  std::uint32_t mHostChannels;    // channels the clients see
  std::uint32_t mReciprocal;      // 65536 / wire channels, 32768 without wire channels

  // Channel counts above 32 are taken as 32.
  void init(std::uint32_t hostChannels, std::uint32_t wireChannels, std::uint32_t resolution);
  // The frames of one conversion chunk: the reciprocal read as a frame count.
  std::uint32_t chunkLimitFrames() const { return mReciprocal; }
};
LAYOUT_SIZE(PcmFormat, 20);
LAYOUT_OFFSET(PcmFormat, mBytesPerFrame, 0);
LAYOUT_OFFSET(PcmFormat, mBytesPerSample, 4);
LAYOUT_OFFSET(PcmFormat, mWireChannels, 8);
LAYOUT_OFFSET(PcmFormat, mHostChannels, 12);
LAYOUT_OFFSET(PcmFormat, mReciprocal, 16);
