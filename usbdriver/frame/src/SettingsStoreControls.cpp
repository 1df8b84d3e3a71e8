// SettingsStore: the mixer block in the model's "_Controls" key.
#include <cstdint>

#include "frame/RegistryAccess.h"
#include "frame/SettingsStore.h"
#include "nt/DbgPrint.h"
#include "nt/Irql.h"

namespace {

constexpr ULONG kMaxByte = 0xFF;

using ControlsKey = SettingsStore::KeyPath;

// Pairs the prefix of the value names with the member it describes, so that one loop covers the
// three groups when loading and when saving.
struct Group {
  const char* name;
  UacControlGroup DeviceControls::*group;
};
constexpr Group kGroups[] = {
    {"Out", &DeviceControls::mOutputs}, {"In", &DeviceControls::mInputs}, {"Monitor", &DeviceControls::mMonitor}};

// Builds names such as "In3Mute" from "In", 3 and "Mute". For volumes the caller appends the
// index, which gives "In3Volume0". Loading and saving both use this, so a change here loses the
// values already stored.
ValueName controlName(const char* group, std::uint32_t control, const char* what) {
  ValueName name;
  name.text(group).decimal(control).text(what);
  return name;
}

// A 16-bit signed value stored sign-extended in a DWORD; any other value reads as 0.
std::int16_t readVolume(PCWSTR path, PCWSTR name) {
  const auto value = static_cast<std::int32_t>(registryGetLong(path, name, 0));
  // A volume of -256 is stored as 0xFFFFFF00 and comes back as -256. A stored 0x0000FF00 is 65280,
  // above 32767, and reads as 0.
  if (value < INT16_MIN || value > INT16_MAX) {
    DbgPrint("WARNING registryGetLong out of range %ws %ws value:%d default:%d\n", path, name, value, 0);
    return 0;
  }
  return static_cast<std::int16_t>(value);
}

void loadControl(PCWSTR path, const char* group, std::uint32_t i, UacMixerControl& control) {
  // Only a stored 1 counts as muted, any other number as not muted; NotGang is taken over as it
  // is.
  control.mMute = registryGetLong(path, controlName(group, i, "Mute").get(), 0) == 1 ? 1 : 0;
  control.mNotGang = registryGetLong(path, controlName(group, i, "NotGang").get(), 0);
  for (std::uint32_t k = 0; k < UacMixerControl::kVolumes; ++k) {
    ValueName name = controlName(group, i, "Volume");
    name.decimal(k);
    control.mVolume[k].mCurrent = readVolume(path, name.get());
  }
}

void saveControl(PCWSTR path, const char* group, std::uint32_t i, const UacMixerControl& control) {
  registrySetLong(path, controlName(group, i, "Mute").get(), control.mMute);
  registrySetLong(path, controlName(group, i, "NotGang").get(), control.mNotGang);
  for (std::uint32_t k = 0; k < UacMixerControl::kVolumes; ++k) {
    ValueName name = controlName(group, i, "Volume");
    name.decimal(k);
    // Widened through a signed 32-bit type so that the sign fills the upper half, the form that
    // readVolume() accepts.
    registrySetLong(path, name.get(), static_cast<ULONG>(static_cast<std::int32_t>(control.mVolume[k].mCurrent)));
  }
}

}  // namespace

// Fills the given block, or the store's own mControls when block is null.
void SettingsStore::loadControls(DeviceControls* block) {
  // The registry can be used only at PASSIVE_LEVEL. Called higher up, or without usable paths,
  // this returns with the block unchanged, mSavedLoaded included.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL || !mPathsUsable) {
    return;
  }
  DeviceControls& controls = block != nullptr ? *block : mControls;
  ControlsKey key;
  key.text(mModelKey.get()).text(u"_Controls");
  if (!key.fits()) {
    return;
  }
  PCWSTR path = key.get();
  controls.mSavedLoaded = 1;
  // Tested before any control is read, so values of another layout are not mixed in. A missing
  // version reads as 0. On a mismatch only mSavedLoaded is cleared and the controls keep what they
  // held.
  if (registryGetLong(path, u"Version", 0) != kControlsVersion) {
    controls.mSavedLoaded = 0;
    return;
  }
  // The range check comes before the cast to a byte, which would otherwise turn a stored 257 into
  // selection 1; with the check it becomes 0.
  controls.mOutputs.mSelected =
      static_cast<std::uint8_t>(registryGetLongInRange(path, u"OutSelection", 0, 0, kMaxByte));
  controls.mInputs.mSelected = static_cast<std::uint8_t>(registryGetLongInRange(path, u"InSelection", 0, 0, kMaxByte));
  controls.mSync.mSelection = static_cast<std::uint8_t>(registryGetLongInRange(path, u"SyncSelection", 0, 0, kMaxByte));
  controls.mMonitor.mSelected =
      static_cast<std::uint8_t>(registryGetLongInRange(path, u"MonitorSelection", 0, 0, kMaxByte));
  controls.mInputMonitoringAsioControlled = registryGetLong(path, u"InputMonitoringASIOControlled", 0);
  controls.mInputMonitoringOn =
      static_cast<std::uint8_t>(registryGetLongInRange(path, u"InputMonitoringOn", 0, 0, kMaxByte));
  for (const Group& group : kGroups) {
    for (std::uint32_t i = 0; i < UacControlGroup::kControls; ++i) {
      // The pointer to member picks the group inside this block, so the same table serves both
      // mControls and a block of the caller.
      loadControl(path, group.name, i, (controls.*group.group).mControls[i]);
    }
  }
  controls.mRoutingAccess = registryGetLong(path, u"RoutingAccess", 0);
}

// Writes the values that loadControls() reads, under the same names, from the given block or from
// mControls when block is null.
void SettingsStore::saveControls(const DeviceControls* block) {
  // Nothing is saved for an identity that answers true to isVostrelSpanholt(); loadControls()
  // makes no such exception.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL || !mPathsUsable || mIdentity.isVostrelSpanholt()) {
    return;
  }
  const DeviceControls& controls = block != nullptr ? *block : mControls;
  ControlsKey key;
  key.text(mModelKey.get()).text(u"_Controls");
  if (!key.fits()) {
    return;
  }
  PCWSTR path = key.get();
  // Written with the values because loadControls() ignores a key whose version differs. Each value
  // is a separate write, and one that fails is logged without stopping the rest.
  registrySetLong(path, u"Version", kControlsVersion);
  registrySetLong(path, u"OutSelection", controls.mOutputs.mSelected);
  registrySetLong(path, u"InSelection", controls.mInputs.mSelected);
  registrySetLong(path, u"SyncSelection", controls.mSync.mSelection);
  registrySetLong(path, u"MonitorSelection", controls.mMonitor.mSelected);
  registrySetLong(path, u"InputMonitoringASIOControlled", controls.mInputMonitoringAsioControlled);
  registrySetLong(path, u"InputMonitoringOn", controls.mInputMonitoringOn);
  for (const Group& group : kGroups) {
    for (std::uint32_t i = 0; i < UacControlGroup::kControls; ++i) {
      saveControl(path, group.name, i, (controls.*group.group).mControls[i]);
    }
  }
  registrySetLong(path, u"RoutingAccess", controls.mRoutingAccess);
}
