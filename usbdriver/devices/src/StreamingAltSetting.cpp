/*
 * Searches a device image for the first alternate setting that carries a wanted rate, resolution
 * and channel count in one direction. findStreamingAltSetting walks the interfaces and formats of
 * one configuration and filters them by format. It then accepts an entry by its endpoints or, for
 * fixed-interface devices, by its interface and alternate setting numbers alone. A result with
 * found at 0 means no match.
 */
#include "devices/StreamingAltSetting.h"

#include "devices/DeviceIdentity.h"

namespace {

constexpr ULONG kPacketSizeMask = 0x7FF;
constexpr ULONG kMinPacketSize = 16;
constexpr ULONG kMinPacketSizeSpanholt1 = 3;

// Caps a count read from the image at the array size, so a larger count cannot index past the end.
ULONG bounded(ULONG count, ULONG limit) {
  return count < limit ? count : limit;
}

bool offersRate(const HWFormatDescription& format, ULONG rate, bool discreteOnly) {
  const ULONG count = bounded(format.rateCount, HWFormatDescription::kMaxRates);
  for (ULONG k = 0; k < count; ++k) {
    if (format.rates[k] == rate) {
      return true;
    }
  }
  // The range includes both ends and is ignored when the caller wants discrete rates only.
  return !discreteOnly && format.continuous != 0 && format.lowestRate <= rate && rate <= format.highestRate;
}

// The alternate setting that a fixed-interface device streams on, whatever its endpoints say.
bool isFixedStreamingEntry(const HWInterfaceEntry& interface, const HWFormatEntry& entry, bool output) {
  return interface.bInterfaceNumber == (output ? 0 : 1) && entry.bAlternateSetting == 1;
}

bool hasStreamingEndpoint(DeviceIdentity identity, const HWInterfaceEntry& interface, const HWFormatEntry& entry,
                          bool output) {
  // A bulk device may take input on interface 1 only. Elsewhere the packet size below is treated
  // as 0, which is under either minimum, so no endpoint qualifies.
  const bool bulkInputElsewhere = identity.isVarnelBulkDevice(1) != 0 && !output && interface.bInterfaceNumber != 1;
  const ULONG minimum = identity.isVostrelSpanholt1() ? kMinPacketSizeSpanholt1 : kMinPacketSize;
  const ULONG count = bounded(entry.endpointCount, HWFormatEntry::kMaxEndpoints);
  for (ULONG e = 0; e < count; ++e) {
    const HWEndpointEntry& endpoint = entry.endpoints[e];
    // Drops the bits above the size, which hold the extra transactions per microframe: 0x1400
    // becomes 0x400, 1024 bytes.
    const ULONG packetSize = bulkInputElsewhere ? 0 : (endpoint.wMaxPacketSize & kPacketSizeMask);
    const bool isOut = (endpoint.bEndpointAddress & 0x80) == 0;
    if (packetSize >= minimum && isOut == output) {
      return true;
    }
  }
  return false;
}

}  // namespace

HWStreamingAltSetting findStreamingAltSetting(const HWDeviceInfo& image, ULONG configuration, ULONG rate,
                                              ULONG resolution, ULONG channels, bool discreteOnly, bool output) {
  HWStreamingAltSetting result = {};
  if (configuration >= bounded(image.configurationCount, HWDeviceInfo::kMaxConfigurations)) {
    return result;
  }
  const DeviceIdentity identity(image.idVendor, image.idProduct, image.bcdDevice);
  const bool fixedInterfaces = identity.hasFixedStreamingInterfaces();
  const HWConfigurationEntry& entry = image.configurations[configuration];
  const ULONG interfaceCount = bounded(entry.interfaceCount, HWConfigurationEntry::kMaxInterfaces);
  for (ULONG i = 0; i < interfaceCount; ++i) {
    const HWInterfaceEntry& interface = entry.interfaces[i];
    const ULONG formatCount = bounded(interface.formatCount, HWInterfaceEntry::kMaxFormats);
    for (ULONG n = 0; n < formatCount; ++n) {
      const HWFormatEntry& format = interface.formats[n];
      if (format.format.resolution != resolution || format.format.channels != channels ||
          !offersRate(format.format, rate, discreteOnly)) {
        continue;
      }
      const bool taken = fixedInterfaces ? isFixedStreamingEntry(interface, format, output)
                                         : hasStreamingEndpoint(identity, interface, format, output);
      if (taken) {
        result.found = 1;
        result.configuration = static_cast<USHORT>(configuration);
        // Positions in the image arrays, not the interface and alternate setting numbers of the
        // device.
        result.interfaceEntry = static_cast<USHORT>(i);
        result.formatEntry = static_cast<USHORT>(n);
        result.rate = rate;
        result.resolution = static_cast<UCHAR>(resolution);
        result.channels = static_cast<UCHAR>(channels);
        return result;
      }
    }
  }
  return result;
}
