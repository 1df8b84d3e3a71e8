// Searches in a configuration descriptor set. The bytes come from the device: every search stays inside
// both wTotalLength and the bytes actually held, returns only descriptors that lie whole inside them, and
// stops at a descriptor whose bLength is 0 or 1 (nothing behind such a descriptor can be located).
#pragma once

#include "platform/WinTypes.h"
#include "usbspec/UsbDescriptors.h"

// Wildcard for the search criteria of USBD_ParseConfigurationDescriptorEx.
inline constexpr LONG USBD_MATCH_ANY = -1;

// The first descriptor of descriptorType at or after startPosition among the totalLength bytes from
// descriptorBuffer (pass the bytes held, or less); null when there is none or startPosition lies outside.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);

// The first interface descriptor at or after startPosition that matches every criterion other than -1.
// bufferLength is ours (the Windows form has none): the bytes held from configurationDescriptor on; the
// search ends at the smaller of it and wTotalLength. Interface descriptors shorter than 9 bytes never match.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol,
                                                              ULONG bufferLength);
