// DeviceControls: the class-compliant mixer block of a device, 3844 bytes, exchanged with clients by the
// get- and set-device-controls requests and kept in the registry by the settings store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

// One channel's volume in the device's 1/256 dB units.
struct UacVolume {
  std::int16_t mMinimum;
  std::int16_t mCurrent;
  std::int16_t mMaximum;
};
LAYOUT_SIZE(UacVolume, 6);

struct UacMixerControl {
  static constexpr std::size_t kNameBytes = 64;
  static constexpr std::size_t kVolumes = 8;

  char mName[kNameBytes];
  std::int16_t mChannels;  // -1 the master channel only, 0 no control
  std::int16_t mFirstChannel;
  std::uint32_t mHasMute;
  std::uint16_t mMuteUnit;
  std::uint8_t mMute;
  std::uint32_t mHasVolume;
  std::uint32_t mNotGang;  // client flag, never sent to the device
  std::uint16_t mVolumeUnit;
  UacVolume mVolume[kVolumes];  // entry 0 the master channel
};
LAYOUT_SIZE(UacMixerControl, 136);
LAYOUT_OFFSET(UacMixerControl, mChannels, 64);
LAYOUT_OFFSET(UacMixerControl, mFirstChannel, 66);
LAYOUT_OFFSET(UacMixerControl, mHasMute, 68);
LAYOUT_OFFSET(UacMixerControl, mMuteUnit, 72);
LAYOUT_OFFSET(UacMixerControl, mMute, 74);
LAYOUT_OFFSET(UacMixerControl, mHasVolume, 76);
LAYOUT_OFFSET(UacMixerControl, mNotGang, 80);
LAYOUT_OFFSET(UacMixerControl, mVolumeUnit, 84);
LAYOUT_OFFSET(UacMixerControl, mVolume, 86);

struct UacControlGroup {
  static constexpr std::size_t kControls = 8;

  std::uint32_t mCount;  // 0 to 8
  std::uint32_t mMode;   // 1 independent controls, 0 one selected input
  std::uint16_t mSelectorUnit;
  std::uint8_t mSelected;  // input k as 1 << (k - 1)
  UacMixerControl mControls[kControls];
};
LAYOUT_SIZE(UacControlGroup, 1100);
LAYOUT_OFFSET(UacControlGroup, mSelected, 10);
LAYOUT_OFFSET(UacControlGroup, mControls, 12);

struct UacSyncSelector {
  static constexpr std::size_t kSources = 8;

  std::uint32_t mCount;
  std::uint8_t mSelection;  // "SyncSelection"
  char mNames[kSources][UacMixerControl::kNameBytes];
};
LAYOUT_SIZE(UacSyncSelector, 520);
LAYOUT_OFFSET(UacSyncSelector, mNames, 5);

struct DeviceControls {
  UacControlGroup mOutputs;
  UacControlGroup mInputs;
  UacSyncSelector mSync;
  UacControlGroup mMonitor;
  std::uint32_t mSwitchesPresent;
  std::uint32_t mInputMonitoringAsioControlled;
  std::uint8_t mInputMonitoringOn;
  std::uint32_t mRoutingAccess;
  std::uint32_t mSavedLoaded;  // 1 when the saved values were read from the registry
  std::uint32_t mRestarted;
};
LAYOUT_SIZE(DeviceControls, 3844);
LAYOUT_OFFSET(DeviceControls, mInputs, 1100);
LAYOUT_OFFSET(DeviceControls, mSync, 2200);
LAYOUT_OFFSET(DeviceControls, mMonitor, 2720);
LAYOUT_OFFSET(DeviceControls, mSwitchesPresent, 3820);
LAYOUT_OFFSET(DeviceControls, mInputMonitoringAsioControlled, 3824);
LAYOUT_OFFSET(DeviceControls, mInputMonitoringOn, 3828);
LAYOUT_OFFSET(DeviceControls, mRoutingAccess, 3832);
LAYOUT_OFFSET(DeviceControls, mSavedLoaded, 3836);
LAYOUT_OFFSET(DeviceControls, mRestarted, 3840);
