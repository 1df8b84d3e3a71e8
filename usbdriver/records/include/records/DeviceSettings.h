// DeviceSettings: the device's current settings, 68 bytes, also the status block that clients read. Its
// parts keep their own ranges: PerformanceMode (USB_LEN 1..5, USB_NUM 2..4) and BufferSizeSetting
// (32..4096 frames, force 0 or 1).
#pragma once

#include <cstdint>

#include "platform/Layout.h"
#include "records/ChannelSettings.h"
#include "records/ModeSettings.h"

struct PerformanceMode {
  static constexpr std::uint32_t kMinUsbLen = 1;
  static constexpr std::uint32_t kMaxUsbLen = 5;
  static constexpr std::uint32_t kMinUsbNum = 2;
  static constexpr std::uint32_t kMaxUsbNum = 4;
  static constexpr std::uint32_t kDefaultUsbLen = 3;
  static constexpr std::uint32_t kDefaultUsbNum = 3;

  std::uint32_t mUsbLen;  // milliseconds one streaming transfer covers
  std::uint32_t mUsbNum;  // output transfers in flight

  void setDefaults();
  // Store v only when in range; both return the value then held.
  std::uint32_t setUsbLen(std::uint32_t v);
  std::uint32_t setUsbNum(std::uint32_t v);
  // Moves both into their ranges.
  void clamp();
  std::uint32_t getUsbLen() const { return mUsbLen; }
  std::uint32_t getUsbNum() const { return mUsbNum; }
};
LAYOUT_SIZE(PerformanceMode, 8);

struct BufferSizeSetting {
  static constexpr std::uint32_t kMinSize = 32;
  static constexpr std::uint32_t kMaxSize = 4096;
  static constexpr std::uint32_t kDefaultSize = 256;

  std::uint32_t mDefBufferSize;       // frames
  std::uint32_t mDefBufferSizeForce;  // 0 or 1

  void setDefaults();
  // Stores the size as given and force as 0 or 1.
  void set(std::uint32_t size, std::uint32_t force);
};
LAYOUT_SIZE(BufferSizeSetting, 8);

// The size moved into 32..4096.
std::uint32_t clampBufferSize(std::uint32_t size);

struct DeviceSettings {
  ChannelSettings mChannels;
  ModeSettings mMode;
  PerformanceMode mPerformance;
  BufferSizeSetting mBufferSize;

  // Every field to its default, the reserved word 0.
  void init();
  // PerformanceMode::clamp and clampBufferSize.
  void clamp();
  // Stores the pair clamped, then writes the stored pair back into pair.
  void setBufferSize(BufferSizeSetting& pair);
  void getBufferSize(BufferSizeSetting& pair) const { pair = mBufferSize; }
};
LAYOUT_SIZE(DeviceSettings, 68);
LAYOUT_OFFSET(DeviceSettings, mMode, 24);
LAYOUT_OFFSET(DeviceSettings, mPerformance, 52);
LAYOUT_OFFSET(DeviceSettings, mBufferSize, 60);

// The status block of the read-status-block request is the settings image.
using StatusBlock = DeviceSettings;
