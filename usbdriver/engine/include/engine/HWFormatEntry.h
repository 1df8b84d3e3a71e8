// One format entry of the device image (HWDeviceInfo): one Type-I format of one alternate setting, with the
// alternate setting's endpoints. The image is read by other deliverables, so these records are pointer-free,
// little-endian and laid out alike in every width.
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"

// The format part of an entry, filled by UsbClassDescriptor::describeFormat.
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

// One endpoint of an entry, filled by UsbEndpoint::describe.
struct HWEndpointEntry {
  USHORT wMaxPacketSize;  // as the descriptor gives it, high-bandwidth bits included
  UCHAR bEndpointAddress;
  UCHAR reserved;
};
LAYOUT_SIZE(HWEndpointEntry, 4);

// Filled by UsbInterface::describeAlternate.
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
LAYOUT_OFFSET(HWFormatEntry, endpoints, 80);
