// MerrowParameters: the codec settings of the Merrow device, 44 bytes, read and written by clients through the
// ZV data requests and kept in the registry value by value.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct MerrowParameters {
  static constexpr std::uint32_t kSize = 44;
  static constexpr std::uint32_t kType = 1;
  static constexpr std::uint32_t kDefaultVolume = 127;

  std::uint32_t mSize;
  std::uint32_t mType;
  std::uint32_t mPort;     // select base of the codec, low 5 bits used
  std::uint32_t mMuteLIn;  // a channel is muted when its word is not 0
  std::uint32_t mMuteRIn;
  std::uint32_t mMuteLOut;
  std::uint32_t mMuteROut;
  std::uint32_t mVolumeLIn;  // input levels: low byte used
  std::uint32_t mVolumeRIn;
  std::uint32_t mVolumeLOut;  // output levels: low 7 bits used
  std::uint32_t mVolumeROut;
};
LAYOUT_SIZE(MerrowParameters, 44);
LAYOUT_OFFSET(MerrowParameters, mPort, 8);
LAYOUT_OFFSET(MerrowParameters, mVolumeLIn, 28);
LAYOUT_OFFSET(MerrowParameters, mVolumeROut, 40);
