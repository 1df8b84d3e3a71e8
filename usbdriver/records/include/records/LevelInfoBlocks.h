// The level-meter read-outs that clients receive, little-endian: peaks per input and output channel since the
// previous read-out, and the meter values that the device sends itself.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

inline constexpr std::uint32_t kLevelInfoChannels = 32;
inline constexpr std::uint32_t kDeviceMeterValues = 16;

// Bits 31..24 of each peak (0..127).
struct LevelInfoBlock {
  std::uint8_t mInput[kLevelInfoChannels];
  std::uint8_t mOutput[kLevelInfoChannels];
};
LAYOUT_SIZE(LevelInfoBlock, 64);
LAYOUT_OFFSET(LevelInfoBlock, mOutput, 32);

// The peaks in the host sample format (0 .. 0x7FFFFFFF).
struct LevelInfoExBlock {
  std::int32_t mInput[kLevelInfoChannels];
  std::int32_t mOutput[kLevelInfoChannels];
};
LAYOUT_SIZE(LevelInfoExBlock, 256);
LAYOUT_OFFSET(LevelInfoExBlock, mOutput, 128);

struct DeviceMeterBlock {
  std::uint32_t mValues[kDeviceMeterValues];
};
LAYOUT_SIZE(DeviceMeterBlock, 64);

struct LevelInfoExtendedBlock {
  LevelInfoExBlock mPeaks;
  DeviceMeterBlock mDeviceMeters;
};
LAYOUT_SIZE(LevelInfoExtendedBlock, 320);
LAYOUT_OFFSET(LevelInfoExtendedBlock, mDeviceMeters, 256);
