// SettingsStore: a device's persistent settings and where they live in the registry. Three keys beside the
// service's "Parameters" key: the parameters key (performance and buffer size, shared by all devices), the
// model key (vendor and product id; its "_Controls" sibling holds the mixer block) and the unit key (model
// key and the 16 hex digits of the unit id: stream format, modes, routing and the user-friendly name).
// Every value read is checked for type, size and range; one that fails reads as its default. Used under the
// device dispatch lock; load and save run only at PASSIVE_LEVEL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/DeviceCapabilities.h"
#include "devices/DeviceIdentity.h"
#include "devices/VostrelChannelMap.h"
#include "frame/ComposedName.h"
#include "nt/RtlString.h"
#include "records/DeviceControls.h"
#include "records/DeviceSettings.h"

class SettingsStore {
 public:
  static constexpr std::size_t kPathCharacters = 260;
  static constexpr std::size_t kRoutingEntries = 32;
  static constexpr std::size_t kMaxNameCharacters = 32;
  static constexpr std::uint32_t kControlsVersion = 0x200865;
  static constexpr std::uint32_t kDefaultStreamingMode = 2;

  using KeyPath = ComposedName<kPathCharacters>;

  // Identity 0, defaults, a cleared control block, no key paths.
  SettingsStore();

  // At device start, before loadAll: rebuilds the capability record from the identity, sets the defaults and
  // clears the control block; at the first open builds the key paths and writes "Check" = 0 into the model
  // and unit keys; then stores the device name (at most nameCapacity bytes are read) as "UserFriendlyName".
  void open(const DeviceIdentity& identity, PCWSTR serviceKeyPath, std::uint64_t unitId, const char* deviceName,
            std::size_t nameCapacity);
  void setDefaults();
  // Performance values, stream format, modes, route codes and, for tables given (32 entries each, or null),
  // the routing entries; then validate.
  void loadAll(std::uint32_t* routingIn, std::uint32_t* routingOut);
  // validate, then writes what loadAll reads; Spanholt devices write no routing entries.
  void saveAll(const std::uint32_t* routingIn, const std::uint32_t* routingOut);
  // The "_Controls" key into block, or into the store's own block when null; only a key of this interface
  // version is read, and the block's loaded mark says whether it was.
  void loadControls(DeviceControls* block);
  // Writes block (or the store's own) with the version; nothing for Spanholt devices.
  void saveControls(const DeviceControls* block);
  // "UserFriendlyName" := text; false without key paths, without text or with more than 32 characters
  // (at most capacity bytes of text are read).
  bool setUserFriendlyName(const char* text, std::size_t capacity);
  // The channel-enable flags from the route codes.
  void applyRouting();
  // Fixes the listed device's format, clamps the settings, validates the modes against the capabilities and
  // moves StreamingMode into 1..2.
  void validate();

  // Whether open built usable key paths (a device that never started has none).
  bool isOpen() const { return mPathsUsable; }
  const KeyPath& parametersKey() const { return mParametersKey; }
  const KeyPath& modelKey() const { return mModelKey; }
  const KeyPath& unitKey() const { return mUnitKey; }

  DeviceCapabilities mCapabilities;
  DeviceSettings mSettings;
  DeviceControls mControls;
  std::uint32_t mStreamingMode;
  VostrelChannelMap mChannelMap;
  ChannelEnableFlags mEnableFlags;

 private:
  bool buildKeyPaths(PCWSTR serviceKeyPath, std::uint64_t unitId);
  void loadPerformance();
  void loadFormat();
  void loadModeSettings();
  void saveModeSettings();
  void loadRouteCodes();
  void saveRouteCodes();
  void setFamilyFormatDefaults();

  KeyPath mParametersKey;
  KeyPath mModelKey;
  KeyPath mUnitKey;
  DeviceIdentity mIdentity;
  std::uint8_t mPathsBuilt = 0;
  bool mPathsUsable = false;
};
