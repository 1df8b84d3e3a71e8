/*
 * Tells from stored mode bits whether a TQ4XX device is in six-channel output or stereo mix mode,
 * with false for a device outside the model lists.
 */
#include "devices/Tq4xxData.h"

#include "devices/DeviceLists.h"

namespace {

constexpr std::uint8_t kSixChannelOutBit = 0x08;
constexpr std::uint8_t kStereoMixBit = 0x10;

}  // namespace

bool Tq4xxData::isSixChannelOutMode(const DeviceIdentity& identity) const {
  return isListed(DeviceLists::kTq4xxSwitchModeModels, identity) && (mSwitches & kSixChannelOutBit) != 0;
}

bool Tq4xxData::isStereoMixMode(const DeviceIdentity& identity, const ModeSettings& modeSettings) const {
  if (isListed(DeviceLists::kTq4xxSwitchModeModels, identity)) {
    return (mSwitches & kStereoMixBit) != 0;
  }
  // These models take the mode from the wIndex value in modeSettings; mSwitches is not consulted.
  if (isListed(DeviceLists::kTq49kModels, identity)) {
    return (modeSettings.mTq49kWIndex & ModeSettings::kTq49kStereoMixBit) != 0;
  }
  return false;
}
