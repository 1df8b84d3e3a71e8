// SettingsStore: the performance values, stream format, modes, route codes and routing entries.
#include <cstdint>

#include "frame/RegistryAccess.h"
#include "frame/SettingsStore.h"
#include "nt/DbgPrint.h"
#include "nt/Irql.h"

namespace {

constexpr std::uint32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
constexpr ULONG kMaxChannels = 32;
constexpr ULONG kMaxConfiguration = 0xFF;
constexpr ULONG kMaxRouteCode = 0xFF;
constexpr ULONG kMaxWord = 0xFFFF;

bool isRate(ULONG rate) {
  for (std::uint32_t each : kRates) {
    if (each == rate) {
      return true;
    }
  }
  return false;
}

// The stored value counts only if it is one of kRates; otherwise it is logged and the default
// returned. The default is not checked on that path, so a caller must pass a rate from the table,
// as loadFormat does with 44100 or 48000.
ULONG readRate(PCWSTR path, ULONG defaultValue) {
  const ULONG rate = registryGetLong(path, u"Frequency", defaultValue);
  if (!isRate(rate)) {
    DbgPrint("WARNING registryGetLong out of range %ws %ws value:%u default:%d\n", path, u"Frequency", rate,
             defaultValue);
    return defaultValue;
  }
  return rate;
}

// Same scheme as readRate for the bit depth: a stored 20 is logged and replaced by the default,
// while 16, 24 and 32 pass.
ULONG readResolution(PCWSTR path, PCWSTR name, ULONG defaultValue) {
  const ULONG bits = registryGetLong(path, name, defaultValue);
  if (bits != 16 && bits != 24 && bits != 32) {
    DbgPrint("WARNING registryGetLong out of range %ws %ws value:%u default:%d\n", path, name, bits, defaultValue);
    return defaultValue;
  }
  return bits;
}

// The registry can be used only at PASSIVE_LEVEL, so loadAll and saveAll ask this before touching
// a key.
bool atPassiveLevel() {
  return KeGetCurrentIrql() == PASSIVE_LEVEL;
}

// Reads values named by prefix and index, such as ROUTING_IN_0. The default of an entry is its own
// index, so entry 5 defaults to 5. The loop writes kRoutingEntries elements without being told a
// length, so the table must be at least that long.
void loadTable(PCWSTR path, const char* prefix, std::uint32_t* table) {
  for (ULONG n = 0; n < SettingsStore::kRoutingEntries; ++n) {
    ValueName name;
    name.text(prefix).decimal(n);
    table[n] = registryGetLongInRange(path, name.get(), n, 0, SettingsStore::kRoutingEntries - 1);
  }
}

// Builds the names the same way as loadTable, so the next load finds what is written here. The
// table must hold kRoutingEntries elements.
void saveTable(PCWSTR path, const char* prefix, const std::uint32_t* table) {
  for (ULONG n = 0; n < SettingsStore::kRoutingEntries; ++n) {
    ValueName name;
    name.text(prefix).decimal(n);
    registrySetLong(path, name.get(), table[n]);
  }
}

}  // namespace

// At a raised IRQL or without usable paths this returns silently and leaves the settings and both
// tables as they were, so the call gives no sign of whether values were read. A null table is
// skipped.
void SettingsStore::loadAll(std::uint32_t* routingIn, std::uint32_t* routingOut) {
  if (!atPassiveLevel() || !mPathsUsable) {
    return;
  }
  loadPerformance();
  loadFormat();
  if (routingIn != nullptr) {
    loadTable(mUnitKey.get(), "ROUTING_IN_", routingIn);
  }
  if (routingOut != nullptr) {
    loadTable(mUnitKey.get(), "ROUTING_OUT_", routingOut);
  }
  // Comes after the reads because some values, the streaming mode among them, are taken over
  // without a range check.
  validate();
}

void SettingsStore::loadPerformance() {
  PCWSTR path = mParametersKey.get();
  PerformanceMode& performance = mSettings.mPerformance;
  performance.setUsbLen(registryGetLong(path, u"PerformanceMode_USB_LEN", PerformanceMode::kDefaultUsbLen));
  performance.setUsbNum(registryGetLong(path, u"PerformanceMode_USB_NUM", PerformanceMode::kDefaultUsbNum));
  BufferSizeSetting pair;
  pair.set(registryGetLong(path, u"DefBufferSize", BufferSizeSetting::kDefaultSize),
           registryGetLong(path, u"DefBufferSize_Force", 0));
  mSettings.setBufferSize(pair);
}

// Replaces the whole format, so it must run before loadFormat reads any field: what is set here is
// then passed as the default of those reads. The first number is the sample rate, 44100 in general
// and 48000 for the two identities tested.
void SettingsStore::setFamilyFormatDefaults() {
  ChannelSettings& format = mSettings.mChannels;
  format = {44100, 2, 2, 0, 16, 16};
  if (mIdentity.isVostrelSpanholt1()) {
    format = {48000, 2, 0, 0, 16, 16};
  } else if (mIdentity.isVostrelSpanholt2()) {
    format = {48000, 2, 2, 0, 32, 32};
  }
}

void SettingsStore::loadFormat() {
  PCWSTR path = mUnitKey.get();
  setFamilyFormatDefaults();
  ChannelSettings& format = mSettings.mChannels;
  // The field is both default and destination: without a usable Frequency, a device that
  // isVostrelSpanholt1 matches keeps 48000.
  format.mSampleRate = readRate(path, format.mSampleRate);
  format.mOutChannels = registryGetLongInRange(path, u"OutChannels", format.mOutChannels, 0, kMaxChannels);
  format.mInChannels = registryGetLongInRange(path, u"InChannels", format.mInChannels, 0, kMaxChannels);
  format.setOutResolution(readResolution(path, u"OutResolution", format.getOutResolution()));
  format.setInResolution(readResolution(path, u"InResolution", format.getInResolution()));
  format.mConfiguration = registryGetLongInRange(path, u"Configuration", format.mConfiguration, 0, kMaxConfiguration);
  // Moved into 1..2 by validate.
  mStreamingMode = registryGetLong(path, u"StreamingMode", kDefaultStreamingMode);
  // saveAll makes the same two identity tests, so the mode settings and route codes are read and
  // written for the same devices.
  if (mIdentity.isTrellisCompatible()) {
    loadModeSettings();
  }
  if (mIdentity.isVostrelSpanholt()) {
    loadRouteCodes();
  }
  applyRouting();
}

void SettingsStore::loadModeSettings() {
  PCWSTR path = mUnitKey.get();
  ModeSettings& mode = mSettings.mMode;
  mode.setClockSource(registryGetLong(path, u"ClockSource", 0));
  mode.mUsb1Mode = registryGetLong(path, u"USB1Mode", 0);
  mode.mDigitalOutMode = registryGetLong(path, u"DigitalOutMode", 0);
  mode.mDigitalOutSelector = registryGetLong(path, u"DigitalOutSelector", 0);
  // The upper limit is the largest 16-bit value, so a number within the range passes the narrowing
  // cast unchanged.
  mode.mTq49kWValue = static_cast<std::uint16_t>(
      registryGetLongInRange(path, u"TQ49K_WVALUE", ModeSettings::kTq49kDefault, 0, kMaxWord));
  mode.mTq49kWIndex = static_cast<std::uint16_t>(
      registryGetLongInRange(path, u"TQ49K_WINDEX", ModeSettings::kTq49kDefault, 0, kMaxWord));
}

void SettingsStore::saveModeSettings() {
  PCWSTR path = mUnitKey.get();
  const ModeSettings& mode = mSettings.mMode;
  registrySetLong(path, u"ClockSource", mode.mClockSource);
  registrySetLong(path, u"USB1Mode", mode.mUsb1Mode);
  registrySetLong(path, u"DigitalOutMode", mode.mDigitalOutMode);
  registrySetLong(path, u"DigitalOutSelector", mode.mDigitalOutSelector);
  registrySetLong(path, u"TQ49K_WVALUE", mode.mTq49kWValue);
  registrySetLong(path, u"TQ49K_WINDEX", mode.mTq49kWIndex);
}

namespace {

// A missing "OutputMap_n": the first two outputs take routes 32 and 33, the others are unused.
std::uint32_t storedOutputRouteDefault(std::size_t output) {
  constexpr std::uint32_t kFirstOutputCode = 32;
  // Equal to kMaxRouteCode, so the unused code itself lies inside the range that loadRouteCodes
  // accepts.
  constexpr std::uint32_t kUnused = 0xFF;
  return output < 2 ? kFirstOutputCode + static_cast<std::uint32_t>(output) : kUnused;
}

}  // namespace

// One pass fills both halves of mRoutes: InputMap_i goes to index i and OutputMap_i to
// kFirstOutputRoute + i. The stored output numbers therefore start at 0 again, and OutputMap_1
// defaults to 33.
void SettingsStore::loadRouteCodes() {
  VostrelChannelMap defaults;
  // A separate map supplies the input defaults, so a missing value does not fall back to whatever
  // mChannelMap held before.
  defaults.setDefaults();
  for (std::size_t i = 0; i < VostrelChannelMap::kRoutesPerDirection; ++i) {
    ValueName input;
    input.text("InputMap_").decimal(static_cast<std::uint32_t>(i));
    mChannelMap.mRoutes[i] = registryGetLongInRange(mUnitKey.get(), input.get(), defaults.mRoutes[i], 0, kMaxRouteCode);
    const std::size_t o = VostrelChannelMap::kFirstOutputRoute + i;
    ValueName output;
    output.text("OutputMap_").decimal(static_cast<std::uint32_t>(i));
    mChannelMap.mRoutes[o] =
        registryGetLongInRange(mUnitKey.get(), output.get(), storedOutputRouteDefault(i), 0, kMaxRouteCode);
  }
}

void SettingsStore::saveRouteCodes() {
  for (std::size_t i = 0; i < VostrelChannelMap::kRoutesPerDirection; ++i) {
    ValueName input;
    input.text("InputMap_").decimal(static_cast<std::uint32_t>(i));
    registrySetLong(mUnitKey.get(), input.get(), mChannelMap.mRoutes[i]);
  }
  for (std::size_t i = 0; i < VostrelChannelMap::kRoutesPerDirection; ++i) {
    ValueName output;
    output.text("OutputMap_").decimal(static_cast<std::uint32_t>(i));
    registrySetLong(mUnitKey.get(), output.get(), mChannelMap.mRoutes[VostrelChannelMap::kFirstOutputRoute + i]);
  }
}

// Writes to two keys: the performance and buffer values go under mParametersKey, the rest under
// mUnitKey. Like loadAll it returns silently at a raised IRQL or without usable paths, and then
// nothing is stored.
void SettingsStore::saveAll(const std::uint32_t* routingIn, const std::uint32_t* routingOut) {
  if (!atPassiveLevel() || !mPathsUsable) {
    return;
  }
  // Must precede the first write, so that the registry receives the values as validate leaves
  // them.
  validate();
  PCWSTR parameters = mParametersKey.get();
  registrySetLong(parameters, u"PerformanceMode_USB_LEN", mSettings.mPerformance.getUsbLen());
  registrySetLong(parameters, u"PerformanceMode_USB_NUM", mSettings.mPerformance.getUsbNum());
  registrySetLong(parameters, u"DefBufferSize", mSettings.mBufferSize.mDefBufferSize);
  registrySetLong(parameters, u"DefBufferSize_Force", mSettings.mBufferSize.mDefBufferSizeForce);

  PCWSTR unit = mUnitKey.get();
  const ChannelSettings& format = mSettings.mChannels;
  registrySetLong(unit, u"Frequency", format.mSampleRate);
  registrySetLong(unit, u"InChannels", format.mInChannels);
  registrySetLong(unit, u"InResolution", format.getInResolution());
  registrySetLong(unit, u"OutChannels", format.mOutChannels);
  registrySetLong(unit, u"OutResolution", format.getOutResolution());
  registrySetLong(unit, u"Configuration", format.mConfiguration);
  if (mIdentity.isTrellisCompatible()) {
    saveModeSettings();
  }
  registrySetLong(unit, u"StreamingMode", mStreamingMode);
  const bool spanholt = mIdentity.isVostrelSpanholt();
  if (spanholt) {
    saveRouteCodes();
  }
  applyRouting();
  // Devices with route codes write no routing tables. For the others a null table means that its
  // stored entries stay untouched.
  if (!spanholt && routingIn != nullptr) {
    saveTable(unit, "ROUTING_IN_", routingIn);
  }
  if (!spanholt && routingOut != nullptr) {
    saveTable(unit, "ROUTING_OUT_", routingOut);
  }
}
