// DeviceCapabilities: what the driver knows of a device beyond its descriptors, filled from its identity
// (CapabilityLists.h): flags, two configuration delays, the UAC2 clock-source id, the Spanholt generation
// and the channel limits. The first member of the device's settings store; the ASIO driver builds the same
// record from the identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/DeviceIdentity.h"
#include "platform/Layout.h"

struct DeviceDescriptorRecord;

struct DeviceCapabilities {
  static constexpr std::int32_t kMaxLimitA = 32;
  static constexpr std::int32_t kMaxLimitB = 16;
  static constexpr std::int32_t kFullSpeedLimit = 2;
  static constexpr std::int32_t kFourChannels = 4;
  static constexpr std::uint8_t kSuperSpeedPacketSize0 = 9;

  DeviceIdentity mIdentity;
  std::uint8_t mHighSpeed;      // 1 once the bus reported high speed
  std::uint8_t mSuperSpeedEp0;  // bMaxPacketSize0 was 9; recorded, read by nothing
  std::uint8_t mPanelFlag0;
  std::uint8_t mPanelFlag1;  // always equal to mPanelFlag0
  std::uint8_t mPanelFlag2;  // never set
  std::uint8_t mSupports192k;
  std::uint8_t mReserved;
  std::uint8_t mNeedsHighSpeed;      // start-up fails at full speed
  std::uint8_t mNoClockSettings;     // settings validation forces ClockSource and USB1Mode to 0
  std::uint8_t mBulkQuirk;           // isochronous streaming endpoints used as bulk, mono-to-stereo input
  std::uint32_t mConfigDelayOnceMs;  // sleep after the next configuration, then cleared
  std::uint32_t mConfigDelayMs;      // never set
  std::uint32_t mCodecCount;
  std::uint32_t mClockSourceId;  // 0: the rate request goes to the endpoint
  std::uint8_t mHideMidi;
  std::uint32_t mSpanholtGeneration;  // 1 or 2, else 0
  std::int32_t mLimitA;
  std::int32_t mLimitB;

  // A cleared record: identity 0, nothing set.
  DeviceCapabilities() { clear(); }
  // Clears, stores the identity and fills the identity-derived fields.
  DeviceCapabilities(std::uint16_t vendor, std::uint16_t product, std::uint16_t release);

  // All 48 bytes zero.
  void clear();
  // Called once the bus reports high speed: highSpeed := 1, superSpeedEp0 := the argument, and the clock
  // id of the listed UAC2 devices.
  void setType(std::uint8_t superSpeedEp0);
  // setType with 1 when the descriptor's bMaxPacketSize0 is 9, else 0.
  void setTypeFrom(const DeviceDescriptorRecord& descriptor);
  // limitA := a clipped to 32, limitB := b clipped to 16; 4 and 4 for X4 to X6; both at most 2 while not
  // high speed.
  void setChannelLimits(std::int32_t a, std::int32_t b);

  // The pair test, and bcdDevice too unless release is -1.
  bool matches(std::uint16_t vendor, std::uint16_t product, std::int16_t release) const;
  bool isTrellisCompatible() const;
  // The bulk list test with the high-speed flag: 1 only for a member running at high speed.
  std::uint8_t isVarnelBulkDevice() const;
  std::int32_t getInChannels() const { return mLimitA; }
  std::int32_t getOutChannels() const { return mLimitB; }
  // The control panel's capability flag 0, 1 or 2; false (flag untouched) for any other index.
  bool panelFlag(std::uint32_t index, std::uint8_t& flag) const;
};
LAYOUT_SIZE(DeviceCapabilities, 48);
LAYOUT_OFFSET(DeviceCapabilities, mIdentity, 0);
LAYOUT_OFFSET(DeviceCapabilities, mHighSpeed, 6);
LAYOUT_OFFSET(DeviceCapabilities, mSuperSpeedEp0, 7);
LAYOUT_OFFSET(DeviceCapabilities, mPanelFlag0, 8);
LAYOUT_OFFSET(DeviceCapabilities, mPanelFlag1, 9);
LAYOUT_OFFSET(DeviceCapabilities, mPanelFlag2, 10);
LAYOUT_OFFSET(DeviceCapabilities, mSupports192k, 11);
LAYOUT_OFFSET(DeviceCapabilities, mNeedsHighSpeed, 13);
LAYOUT_OFFSET(DeviceCapabilities, mNoClockSettings, 14);
LAYOUT_OFFSET(DeviceCapabilities, mBulkQuirk, 15);
LAYOUT_OFFSET(DeviceCapabilities, mConfigDelayOnceMs, 16);
LAYOUT_OFFSET(DeviceCapabilities, mConfigDelayMs, 20);
LAYOUT_OFFSET(DeviceCapabilities, mCodecCount, 24);
LAYOUT_OFFSET(DeviceCapabilities, mClockSourceId, 28);
LAYOUT_OFFSET(DeviceCapabilities, mHideMidi, 32);
LAYOUT_OFFSET(DeviceCapabilities, mSpanholtGeneration, 36);
LAYOUT_OFFSET(DeviceCapabilities, mLimitA, 40);
LAYOUT_OFFSET(DeviceCapabilities, mLimitB, 44);
