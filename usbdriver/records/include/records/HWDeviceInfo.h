// HWDeviceInfo, the device image: the device's identity and, per configuration, interface and alternate setting,
// its Type-I formats with their rates and endpoints. tarvusb fills it; the ASIO driver and the WDM adapter read it
// and search it with findStreamingAltSetting. Pointer-free, little-endian, laid out alike in every width; every
// count in it is bounded by its array, so a reader that trusts the counts stays inside the record.
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"

// The format part of a format entry.
struct HWFormatDescription {
  static constexpr ULONG kMaxRates = 16;

  UCHAR resolution;
  UCHAR channels;
  UCHAR continuous;  // 1 for a rate range
  UCHAR rateCount;   // discrete rates, at most 16; 0 for a range
  ULONG lowestRate;  // bounds of a range, else 0
  ULONG highestRate;
  ULONG rates[kMaxRates];
};
LAYOUT_SIZE(HWFormatDescription, 76);
LAYOUT_OFFSET(HWFormatDescription, lowestRate, 4);
LAYOUT_OFFSET(HWFormatDescription, rates, 12);

struct HWEndpointEntry {
  USHORT wMaxPacketSize;  // as the descriptor gives it, high-bandwidth bits included
  UCHAR bEndpointAddress;
  UCHAR reserved;
};
LAYOUT_SIZE(HWEndpointEntry, 4);

// One Type-I format of one alternate setting other than 0, with the alternate setting's endpoints.
struct HWFormatEntry {
  static constexpr ULONG kMaxEndpoints = 4;

  UCHAR bAlternateSetting;
  UCHAR reserved1;
  UCHAR endpointCount;  // at most 4
  UCHAR reserved3;
  HWFormatDescription format;
  HWEndpointEntry endpoints[kMaxEndpoints];
};
LAYOUT_SIZE(HWFormatEntry, 96);
LAYOUT_OFFSET(HWFormatEntry, endpointCount, 2);
LAYOUT_OFFSET(HWFormatEntry, format, 4);
LAYOUT_OFFSET(HWFormatEntry, format.resolution, 4);
LAYOUT_OFFSET(HWFormatEntry, format.channels, 5);
LAYOUT_OFFSET(HWFormatEntry, format.continuous, 6);
LAYOUT_OFFSET(HWFormatEntry, format.rateCount, 7);
LAYOUT_OFFSET(HWFormatEntry, format.lowestRate, 8);
LAYOUT_OFFSET(HWFormatEntry, format.highestRate, 12);
LAYOUT_OFFSET(HWFormatEntry, format.rates, 16);
LAYOUT_OFFSET(HWFormatEntry, endpoints, 80);

// Entry k describes the interface whose bInterfaceNumber is k.
struct HWInterfaceEntry {
  static constexpr ULONG kMaxFormats = 16;

  UCHAR bInterfaceNumber;
  UCHAR bInterfaceSubClass;
  UCHAR formatCount;  // at most 16
  UCHAR reserved;
  HWFormatEntry formats[kMaxFormats];
};
LAYOUT_SIZE(HWInterfaceEntry, 1540);
LAYOUT_OFFSET(HWInterfaceEntry, formatCount, 2);
LAYOUT_OFFSET(HWInterfaceEntry, formats, 4);

// Entry c describes the configuration at list index c.
struct HWConfigurationEntry {
  static constexpr ULONG kMaxInterfaces = 16;

  UCHAR iConfiguration;
  UCHAR bConfigurationValue;
  UCHAR interfaceCount;  // bNumInterfaces, at most 16
  UCHAR reserved;
  HWInterfaceEntry interfaces[kMaxInterfaces];
};
LAYOUT_SIZE(HWConfigurationEntry, 24644);
LAYOUT_OFFSET(HWConfigurationEntry, interfaceCount, 2);
LAYOUT_OFFSET(HWConfigurationEntry, interfaces, 4);

struct HWDeviceInfo {
  static constexpr ULONG kMaxConfigurations = 4;

  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR configurationCount;  // bNumConfigurations, at most 4; one byte, so that byte 7 stays 0
  UCHAR reserved;
  HWConfigurationEntry configurations[kMaxConfigurations];
};
LAYOUT_SIZE(HWDeviceInfo, 98584);
LAYOUT_OFFSET(HWDeviceInfo, bcdDevice, 4);
LAYOUT_OFFSET(HWDeviceInfo, configurationCount, 6);
LAYOUT_OFFSET(HWDeviceInfo, reserved, 7);
LAYOUT_OFFSET(HWDeviceInfo, configurations, 8);
LAYOUT_OFFSET(HWDeviceInfo, configurations[0].interfaces[0].formats[0], 16);
LAYOUT_OFFSET(HWDeviceInfo, configurations[0].interfaces[0].formats[0].format.rates, 32);
LAYOUT_OFFSET(HWDeviceInfo, configurations[0].interfaces[0].formats[0].endpoints, 96);
LAYOUT_OFFSET(HWDeviceInfo, configurations[1], 8 + 24644);

// What findStreamingAltSetting answers; the fields beyond found mean nothing when it is 0.
struct HWStreamingAltSetting {
  UCHAR found;
  USHORT configuration;
  USHORT interfaceEntry;
  USHORT formatEntry;
  ULONG rate;
  UCHAR resolution;
  UCHAR channels;
};
