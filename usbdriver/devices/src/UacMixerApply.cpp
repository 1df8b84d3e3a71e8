// Applying a client's DeviceControls block: structure from the driver's description, values from the client.
#include <algorithm>
#include <cstring>

#include "UacMixerRequests.h"
#include "devices/DeviceNames.h"
#include "devices/UacMixer.h"

using namespace UacMixerRequests;

namespace {

using namespace DeviceLabels;

constexpr std::uint32_t kIndependent = 1;
constexpr ULONG kMaxSyncSources = 8;

// The USB channels of a control and the volume entry of each: entry i for channel firstChannel + i + 1, or
// entry 0 for the master channel.
struct VolumeChannel {
  ULONG entry;
  ULONG usbChannel;
};

ULONG volumeChannels(const UacMixerControl& control, VolumeChannel (&out)[UacMixerControl::kVolumes]) {
  if (control.mChannels < 0) {
    out[0] = {0, 0};
    return 1;
  }
  const ULONG count = std::min<ULONG>(static_cast<ULONG>(control.mChannels), UacMixerControl::kVolumes);
  const ULONG first = control.mFirstChannel > 0 ? static_cast<ULONG>(control.mFirstChannel) : 0;
  for (ULONG i = 0; i < count; ++i) {
    out[i] = {i, first + i + 1};
  }
  return count;
}

// The structure of a control is the driver's; the client keeps its mute, NotGang and current volumes only.
void takeStructure(const UacMixerControl& current, UacMixerControl& requested) {
  std::memcpy(requested.mName, current.mName, sizeof requested.mName);
  requested.mChannels = current.mChannels;
  requested.mFirstChannel = current.mFirstChannel;
  requested.mHasMute = current.mHasMute;
  requested.mMuteUnit = current.mMuteUnit;
  requested.mHasVolume = current.mHasVolume;
  requested.mVolumeUnit = current.mVolumeUnit;
  for (ULONG i = 0; i < UacMixerControl::kVolumes; ++i) {
    requested.mVolume[i].mMinimum = current.mVolume[i].mMinimum;
    requested.mVolume[i].mMaximum = current.mVolume[i].mMaximum;
  }
}

// Sends what force asks or what differs; only a differing value counts as a change. Volumes are sent on every
// application, so that one the device missed is sent again.
void applyControl(UacControlPort& port, const UacMixerControl& current, UacMixerControl& requested, bool& changed,
                  bool force) {
  if (requested.mNotGang != current.mNotGang) {
    changed = true;
  }
  if (requested.mHasMute != 0 && (force || requested.mMute != current.mMute)) {
    if (requested.mMuteUnit != 0) {
      setMute(port, requested.mMuteUnit, requested.mMute);
    }
    changed |= requested.mMute != current.mMute;
  }
  if (requested.mHasVolume == 0) {
    return;
  }
  VolumeChannel channels[UacMixerControl::kVolumes];
  const ULONG count = volumeChannels(requested, channels);
  for (ULONG i = 0; i < count; ++i) {
    const UacVolume& was = current.mVolume[channels[i].entry];
    const UacVolume& wanted = requested.mVolume[channels[i].entry];
    changed |= wanted.mCurrent != was.mCurrent;
    if (requested.mVolumeUnit != 0) {
      setVolume(port, requested.mVolumeUnit, channels[i].usbChannel, wanted.mCurrent);
    }
  }
}

// The selected bit's input number (1 to 8), 0 for no single bit.
ULONG selectedInput(std::uint8_t selected) {
  for (ULONG k = 1; k <= UacControlGroup::kControls; ++k) {
    if (selected == (1u << (k - 1))) {
      return k;
    }
  }
  return 0;
}

void applyGroup(UacControlPort& port, const UacControlGroup& current, UacControlGroup& requested, bool& changed) {
  requested.mCount = std::min<std::uint32_t>(current.mCount, UacControlGroup::kControls);
  requested.mMode = current.mMode;
  requested.mSelectorUnit = current.mSelectorUnit;
  for (ULONG i = 0; i < UacControlGroup::kControls; ++i) {
    takeStructure(current.mControls[i], requested.mControls[i]);
  }
  if (requested.mCount == 0) {
    return;
  }
  if (requested.mMode == kIndependent) {
    for (ULONG i = 0; i < requested.mCount; ++i) {
      applyControl(port, current.mControls[i], requested.mControls[i], changed, false);
    }
    return;
  }
  ULONG k = selectedInput(requested.mSelected);
  if (k > requested.mCount) {
    k = 0;  // beyond the selector's inputs: nothing is selected
    requested.mSelected = current.mSelected;
  }
  if (requested.mSelected != current.mSelected) {
    changed = true;
  }
  if (k == 0) {
    return;
  }
  const bool force = requested.mSelectorUnit != 0;
  if (force) {
    setSelector(port, requested.mSelectorUnit, static_cast<UCHAR>(k));
  }
  applyControl(port, current.mControls[k - 1], requested.mControls[k - 1], changed, force);
}

// A value fits count bits: count 0 only 0, 1 to 7 values below 2^count, 8 any byte, above 8 none.
bool validSyncSelection(std::uint32_t count, std::uint8_t value) {
  if (count > kMaxSyncSources) {
    return false;
  }
  return count == kMaxSyncSources || value < (1u << count);
}

void applySyncSelector(const UacSyncSelector& current, UacSyncSelector& requested, bool kovo, bool& changed,
                       bool& restart) {
  if (requested.mSelection == current.mSelection) {
    return;
  }
  if (!validSyncSelection(requested.mCount, requested.mSelection)) {
    requested.mSelection = current.mSelection;
    return;
  }
  changed = true;
  restart |= kovo;
}

// The inputs selection that applyGroup sends: a selection beyond the selector's inputs, or of no single input,
// sends nothing and so changes nothing on the device.
bool sendsSelection(const UacControlGroup& current, const UacControlGroup& requested) {
  const ULONG count = std::min<std::uint32_t>(current.mCount, UacControlGroup::kControls);
  if (count == 0 || current.mMode == kIndependent || requested.mSelected == current.mSelected) {
    return false;
  }
  const ULONG k = selectedInput(requested.mSelected);
  return k != 0 && k <= count;
}

void applySwitches(UacControlPort& port, const DeviceIdentity& identity, const DeviceControls& current,
                   DeviceControls& requested, bool& changed) {
  if (current.mSwitchesPresent != 0) {
    changed |= requested.mInputMonitoringAsioControlled != current.mInputMonitoringAsioControlled;
    if (requested.mInputMonitoringOn != current.mInputMonitoringOn) {
      changed = true;
      const UCHAR on = requested.mInputMonitoringOn != 0 ? 1 : 0;
      if (identity.is(M27)) {
        UCHAR mute = on != 0 ? 0 : 1;
        repeated(port, kClassOut, kSetCur, kMute, 0x0600, &mute, 1);
      } else if (identity.is(M26)) {
        vendorOut(port, 3, on);
      } else if (identity.is(M6)) {
        vendorOut(port, on != 0 ? 3 : 1, on);
      }
    }
  }
  if (identity.is(M6)) {
    changed |= requested.mRoutingAccess != current.mRoutingAccess;
    const UCHAR access = requested.mRoutingAccess != 0 ? 1 : 0;
    vendorOut(port, access != 0 ? 4 : 2, access);
  }
}

}  // namespace

namespace UacMixer {

void applyState(UacControlPort& port, const DeviceIdentity& identity, const DeviceControls& current,
                DeviceControls& requested, bool& changed, bool& restart) {
  changed = false;
  restart = false;
  requested.mSync.mCount = current.mSync.mCount;
  std::memcpy(requested.mSync.mNames, current.mSync.mNames, sizeof requested.mSync.mNames);
  requested.mSwitchesPresent = current.mSwitchesPresent;
  requested.mSavedLoaded = current.mSavedLoaded;
  requested.mRestarted = current.mRestarted;
  const bool kovo = identity.is(Kovo);
  if (kovo && sendsSelection(current.mInputs, requested.mInputs)) {
    changed = true;
    restart = true;
    requested.mSync.mSelection = requested.mInputs.mSelected;
  }
  applySwitches(port, identity, current, requested, changed);
  applyGroup(port, current.mMonitor, requested.mMonitor, changed);
  applyGroup(port, current.mInputs, requested.mInputs, changed);
  applyGroup(port, current.mOutputs, requested.mOutputs, changed);
  applySyncSelector(current.mSync, requested.mSync, kovo, changed, restart);
}

}  // namespace UacMixer
