/*
 * Holds a device's identity, capabilities and settings, and the registry key paths they belong to.
 * The constructor sets defaults for an identity of zeros; open() then takes the real identity,
 * sets the defaults again for it, builds the paths and stores the device's name. Identity and
 * capabilities must be in place before setDefaults(), because the routing and validation steps it
 * ends with read them.
 */
#include "frame/SettingsStore.h"

#include <cstring>

#include "devices/CapabilityLists.h"
#include "frame/RegistryAccess.h"
#include "nt/DbgPrint.h"

SettingsStore::SettingsStore() {
  mIdentity = DeviceIdentity(0, 0, 0);
  mCapabilities = DeviceCapabilities(0, 0, 0);
  setDefaults();
  std::memset(&mControls, 0, sizeof mControls);
}

void SettingsStore::open(const DeviceIdentity& identity, PCWSTR serviceKeyPath, std::uint64_t unitId,
                         const char* deviceName, std::size_t nameCapacity) {
  mCapabilities = DeviceCapabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
  mIdentity = identity;
  setDefaults();
  std::memset(&mControls, 0, sizeof mControls);
  // The paths are built on the first open only, since text() and hex() append to what a key holds.
  // A failed attempt is not repeated either.
  if (mPathsBuilt == 0) {
    mPathsBuilt = 1;
    mPathsUsable = buildKeyPaths(serviceKeyPath, unitId);
    if (mPathsUsable) {
      registrySetLong(mModelKey.get(), u"Check", 0);
      registrySetLong(mUnitKey.get(), u"Check", 0);
    }
  }
  setUserFriendlyName(deviceName, nameCapacity);
}

bool SettingsStore::buildKeyPaths(PCWSTR serviceKeyPath, std::uint64_t unitId) {
  if (serviceKeyPath == nullptr) {
    DbgPrint("SettingsStore::open no service key path\n");
    return false;
  }
  mParametersKey.text(serviceKeyPath).text(u"\\Parameters");
  // Each key extends the one before: vendor 0x1234 and product 0x0102 add "_1234_0102" to the
  // parameters path, and the unit key adds 16 hex digits.
  mModelKey.text(mParametersKey.get()).text(u"_").hex(mIdentity.idVendor, 4).text(u"_").hex(mIdentity.idProduct, 4);
  mUnitKey.text(mModelKey.get()).text(u"_").hex(unitId, 16);
  if (!mParametersKey.fits() || !mModelKey.fits() || !mUnitKey.fits()) {
    DbgPrint("SettingsStore::open key path longer than %d characters: %ws\n", static_cast<int>(kPathCharacters),
             serviceKeyPath);
    // With false the paths count as unusable, and the name and mixer methods return without
    // touching the registry.
    return false;
  }
  return true;
}

void SettingsStore::setDefaults() {
  mSettings.init();
  mSettings.mChannels.mConfiguration = 0;
  mStreamingMode = kDefaultStreamingMode;
  mChannelMap.setDefaults();
  applyRouting();
  validate();
}

bool SettingsStore::setUserFriendlyName(const char* text, std::size_t capacity) {
  if (!mPathsUsable || text == nullptr) {
    return false;
  }
  // One character beyond the maximum is looked at so that a name that is too long is refused, not
  // cut. The capacity bounds the scan for text without a terminator.
  const std::size_t limit = capacity < kMaxNameCharacters + 1 ? capacity : kMaxNameCharacters + 1;
  const std::size_t length = strnlen(text, limit);
  if (length > kMaxNameCharacters) {
    return false;
  }
  char name[kMaxNameCharacters + 1];
  std::memcpy(name, text, length);
  name[length] = 0;
  return registrySetString(mUnitKey.get(), u"UserFriendlyName", name);
}

void SettingsStore::applyRouting() {
  mChannelMap.toEnableFlags(mIdentity, mEnableFlags);
}

void SettingsStore::validate() {
  // Listed devices get this one format whatever the settings held before; it still passes through
  // the clamp below.
  if (isListed(CapabilityLists::kFixedStereoFormat, mIdentity)) {
    ChannelSettings& format = mSettings.mChannels;
    format.mSampleRate = 44100;
    format.mInChannels = 2;
    format.mOutChannels = 2;
    format.mInResolution = 24;
    format.mOutResolution = 24;
  }
  mSettings.clamp();
  mSettings.mMode.validate(mCapabilities.mNoClockSettings != 0);
  // Keeps the mode at 1 or 2: 0 becomes 1 and 7 becomes 2.
  if (mStreamingMode < 1) {
    mStreamingMode = 1;
  } else if (mStreamingMode > 2) {
    mStreamingMode = 2;
  }
}
