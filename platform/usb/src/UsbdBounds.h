// Bounds of a configuration descriptor set shared by the USBD helpers.
#pragma once

#include <algorithm>

#include "usbspec/UsbDescriptors.h"

namespace usb::detail {

// The bytes of the set that can be trusted: min(wTotalLength, bufferLength); 0 when bufferLength cannot
// hold the configuration descriptor itself.
inline ULONG configurationBytesHeld(const USB_CONFIGURATION_DESCRIPTOR* configuration, ULONG bufferLength) {
  if (configuration == nullptr || bufferLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    return 0;
  }
  return std::min<ULONG>(configuration->wTotalLength, bufferLength);
}

// Whether [item, item + bytes) lies inside [base, base + length).
inline bool liesInside(const void* base, ULONG length, const void* item, SIZE_T bytes) {
  const auto begin = reinterpret_cast<ULONG_PTR>(base);
  const auto at = reinterpret_cast<ULONG_PTR>(item);
  return at >= begin && at - begin <= length && bytes <= length - (at - begin);
}

}  // namespace usb::detail
