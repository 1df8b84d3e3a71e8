/*
 * Derives the sample and frame sizes of a PCM stream from its resolution and its capped channel
 * counts.
 */
#include "devices/PcmFormat.h"

#include <algorithm>

#include "devices/BytesPerSample.h"

void PcmFormat::init(std::uint32_t hostChannels, std::uint32_t wireChannels, std::uint32_t resolution) {
  mHostChannels = std::min(hostChannels, kMaxChannels);
  mWireChannels = std::min(wireChannels, kMaxChannels);
  mBytesPerSample = bytesPerSampleFromBits(resolution);
  mBytesPerFrame = mBytesPerSample * mWireChannels;
  // With no wire channels the divisor is 2, which avoids a division by zero.
  mReciprocal = mWireChannels != 0 ? kUnitReciprocal / mWireChannels : kUnitReciprocal / 2;
}
