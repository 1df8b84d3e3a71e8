/*
 * Finds a descriptor of a given type in a buffer, and an interface descriptor that meets up to
 * five criteria in a configuration set. Descriptors are walked by the length byte that starts each
 * one. The interface search calls the type search again and again, resuming behind each rejected
 * hit; null stands for both nothing found and a malformed chain.
 */
#include "usb/UsbdDescriptorParser.h"

#include "UsbdBounds.h"

namespace {

bool matches(LONG criterion, UCHAR value) {
  return criterion == USBD_MATCH_ANY || criterion == value;
}

}  // namespace

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType) {
  // Zero bytes are asked for, so a start exactly at the end passes and simply finds nothing.
  if (descriptorBuffer == nullptr || startPosition == nullptr ||
      !usb::detail::liesInside(descriptorBuffer, totalLength, startPosition, 0)) {
    return nullptr;
  }
  auto* const end = static_cast<UCHAR*>(descriptorBuffer) + totalLength;
  for (auto* at = static_cast<UCHAR*>(startPosition); end - at >= 2;) {
    const UCHAR length = at[0];
    // A length of 0 would keep the loop in place forever, and one past the end would leave the
    // buffer.
    if (length < 2 || length > end - at) {
      return nullptr;
    }
    if (at[1] == descriptorType) {
      return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at);
    }
    at += length;
  }
  return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol,
                                                              ULONG bufferLength) {
  const ULONG held = usb::detail::configurationBytesHeld(configurationDescriptor, bufferLength);
  PVOID at = startPosition;
  while (auto* found = USBD_ParseDescriptors(configurationDescriptor, held, at, USB_INTERFACE_DESCRIPTOR_TYPE)) {
    // An interface descriptor too short for the fields below is skipped, and the search goes on
    // behind it.
    if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* candidate = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(found);
      if (matches(interfaceNumber, candidate->bInterfaceNumber) &&
          matches(alternateSetting, candidate->bAlternateSetting) &&
          matches(interfaceClass, candidate->bInterfaceClass) &&
          matches(interfaceSubClass, candidate->bInterfaceSubClass) &&
          matches(interfaceProtocol, candidate->bInterfaceProtocol)) {
        return candidate;
      }
    }
    at = reinterpret_cast<UCHAR*>(found) + found->bLength;
  }
  return nullptr;
}
