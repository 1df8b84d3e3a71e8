// The channel map of the Spanholt devices: read, changed alone or with the stream format, routed and saved
// through the settings store, and written to a generation 1 device on its streaming interfaces.
#include <cstring>

#include "devices/DeviceCapabilities.h"
#include "devices/VostrelChannelMap.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "records/DeviceSettings.h"
#include "records/VostrelConfigAndChannelMap.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kChannelMapChanged = 16384;
constexpr UCHAR kChannelMapRequest = 0x01;
constexpr ULONG kChannelMapTries = 2;
constexpr ULONG kRouteCodeMask = 0xFF;
constexpr ULONG kRoutesPerDirection = VostrelChannelMap::kRoutesPerDirection;
// The map holds the input routes in its first half and the output routes in its second. Code that
// adds kRoutesPerDirection to reach an output route depends on this size.
static_assert(VLDevice::kChannelMapWords == 2 * kRoutesPerDirection);

}  // namespace

// Fills all kChannelMapWords entries in every case, so the caller's array must have that size;
// without a map each entry reads as kUnused.
void VLDevice::getChannelMap(ULONG* words) const {
  const VostrelChannelMap* map = m_cKernelDevice != nullptr ? m_cKernelDevice->channelMap() : nullptr;
  for (ULONG i = 0; i < kChannelMapWords; ++i) {
    words[i] = map != nullptr ? map->mRoutes[i] : VostrelChannelMap::kUnused;
  }
}

// Stores, saves and announces a new map. With write false the device is not sent the map here, for
// a caller that is about to change the stream format as well.
void VLDevice::setVostrelChannelMap(const ULONG* words, bool write) {
  Core::debugPrint("VLDevice::setVostrelChannelMap\n");
  VostrelChannelMap* map = m_cKernelDevice != nullptr ? m_cKernelDevice->channelMap() : nullptr;
  if (map == nullptr) {
    return;
  }
  VostrelChannelMap requested;
  for (ULONG i = 0; i < kChannelMapWords; ++i) {
    // Only the low byte of a word is a route code: 0x105 is stored as 0x05. The masking comes
    // before the comparison, so words that differ only in the upper bits count as no change.
    requested.mRoutes[i] = words[i] & kRouteCodeMask;
  }
  // An unchanged map returns before the save, the device request and the notification.
  if (std::memcmp(requested.mRoutes, map->mRoutes, sizeof map->mRoutes) == 0) {
    Core::debugPrint("VLDevice::setVostrelChannelMap...no changes\n");
    return;
  }
  *map = requested;
  for (ULONG i = 0; i < kRoutesPerDirection; ++i) {
    Core::debugPrint(" %2d in:%02X out:%02X\n", static_cast<int>(i), static_cast<unsigned>(map->mRoutes[i]),
                     static_cast<unsigned>(map->mRoutes[kRoutesPerDirection + i]));
  }
  getDeviceInfoRecord(true);
  // The settings are saved before the device is written to, so the map is kept even if the request
  // fails.
  m_cKernelDevice->persistSettings();
  if (write) {
    writePellar4ChannelMaps();
  }
  stcNotify(kChannelMapChanged, 0);
}

void VLDevice::getVostrelConfigAndChannelMap(VostrelConfigAndChannelMap& record) {
  Core::debugPrint("VLDevice::getVostrelConfigAndChannelMap\n");
  // Without a kernel device the format fields of the record keep what the caller put there, while
  // the routes below are still filled, with kUnused.
  if (m_cKernelDevice != nullptr) {
    const ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
    record.mSampleRate = channels.mSampleRate;
    record.mInChannels = channels.mInChannels;
    record.mInResolution = channels.mInResolution;
    record.mOutChannels = channels.mOutChannels;
    record.mOutResolution = channels.mOutResolution;
  }
  ULONG words[kChannelMapWords];
  getChannelMap(words);
  std::memcpy(record.mRoutes, words, sizeof record.mRoutes);
}

void VLDevice::setVostrelConfigAndChannelMap(const VostrelConfigAndChannelMap& record) {
  Core::debugPrint("VLDevice::setVostrelConfigAndChannelMap\n");
  if (m_cKernelDevice == nullptr) {
    return;
  }
  const ChannelSettings& current = m_cKernelDevice->deviceSettings().mChannels;
  // The configuration is carried over from the current settings, so setChannels does not see this
  // request as a change of configuration.
  ChannelSettings requested{.mSampleRate = record.mSampleRate,
                            .mInChannels = clampChannels(record.mInChannels),
                            .mOutChannels = clampChannels(record.mOutChannels),
                            .mConfiguration = current.mConfiguration,
                            .mInResolution = record.mInResolution,
                            .mOutResolution = record.mOutResolution};
  // The check comes before anything is stored: a format missing from the table rejects the whole
  // record, its channel map included.
  if (!hasChannelConfiguration(requested.mSampleRate, requested.mInChannels, requested.mInResolution,
                               requested.mOutChannels, requested.mOutResolution)) {
    Core::debugPrint("VLDevice::setVostrelConfigAndChannelMap...selected configuration seem not to be available\n");
    return;
  }
  ULONG words[kChannelMapWords];
  std::memcpy(words, record.mRoutes, sizeof words);
  // With the format unchanged there is no need to stop the stream, and the map alone is stored and
  // written.
  if (requested.mSampleRate == current.mSampleRate && requested.mInChannels == current.mInChannels &&
      requested.mInResolution == current.mInResolution && requested.mOutChannels == current.mOutChannels &&
      requested.mOutResolution == current.mOutResolution) {
    setVostrelChannelMap(words, true);
    return;
  }
  Core::debugPrint("VLDevice::setVostrelConfigAndChannelMap...config changed\n");
  // The map goes into the settings first and is not sent, so it is already saved when setChannels
  // restarts or reconfigures the device.
  setVostrelChannelMap(words, false);
  setChannels(requested);
}

// Only generation 1 takes the map by request; generation 2 and every other device route it themselves.
void VLDevice::writePellar4ChannelMaps() {
  const VostrelChannelMap* map = m_cKernelDevice != nullptr ? m_cKernelDevice->channelMap() : nullptr;
  // The generation is read only after the map was found, which also shows that m_cKernelDevice is
  // not null.
  if (map == nullptr || m_cKernelDevice->capabilities().mSpanholtGeneration != 1) {
    return;
  }
  // Each direction goes to its own streaming interface. The two writes are independent: a missing
  // interface or a failed request for the inputs does not hold back the outputs.
  writePellar4ChannelMap(mPipes.interfaceAt(PipeSet::kInSlot), map->mRoutes, "Write Pellar4 ChannelMapIn:%16llX length:%d bytes\n");
  writePellar4ChannelMap(mPipes.interfaceAt(PipeSet::kOutSlot), map->mRoutes + kRoutesPerDirection,
                         "Write Pellar4 ChannelMapOut:%16llX length:%d bytes\n");
}

void VLDevice::writePellar4ChannelMap(UsbInterface* streaming, const ULONG* routes, const char* format) {
  if (streaming == nullptr) {
    return;
  }
  UCHAR bytes[kRoutesPerDirection];
  unsigned long long logged = 0;
  // Each route becomes one byte of the request. The log value collects them with the first route
  // lowest, so routes 1, 2, 3 followed by zeros print as 30201; its 64 bits have room for eight
  // routes.
  for (ULONG i = 0; i < kRoutesPerDirection; ++i) {
    bytes[i] = static_cast<UCHAR>(routes[i] & kRouteCodeMask);
    logged |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
  }
  Core::debugPrint(format, logged, static_cast<int>(sizeof bytes));
  ULONG length = sizeof bytes;
  // A vendor request addressed to the interface, whose number is passed along to tell the input
  // map from the output map.
  const NTSTATUS status = m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kVendor,
                                                         control::kToInterface, kChannelMapRequest, 0,
                                                         streaming->interfaceNumber(), bytes, length, false,
                                                         kChannelMapTries, false);
  // A failure is only logged; the stored map stays as the caller set it.
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("VLDevice::writePellar4ChannelMaps interface %d failed ntStatus:%08X\n",
                     static_cast<int>(streaming->interfaceNumber()), static_cast<unsigned>(status));
  }
}
