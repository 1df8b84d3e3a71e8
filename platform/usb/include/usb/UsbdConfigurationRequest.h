// Building and reading a select-configuration request.
#pragma once

#include <functional>

#include "platform/WinTypes.h"
#include "usb/Urb.h"

// One interface to select: the driver gives the descriptor (from USBD_ParseConfigurationDescriptorEx);
// USBD_CreateConfigurationRequestEx points Interface at its record inside the request. A list ends with an
// entry whose InterfaceDescriptor is null.
struct USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

// Allocates (non-paged pool, for the calling driver) and fills a SELECT_CONFIGURATION request for the listed
// interfaces: one record per entry with its interface number, alternate setting and bNumEndpoints pipes, each
// pipe with USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE. bufferLength is ours (the Windows form has none): the bytes
// held from configurationDescriptor on. Null when the memory is not there, the list is empty, an entry's
// descriptor does not lie whole inside min(wTotalLength, bufferLength), or the request would pass 65535
// bytes. The caller frees the request with ExFreePool.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList, ULONG bufferLength);

namespace usb {

// Visits the interface records of a select-configuration request in order, each one checked to lie whole
// inside the request's Hdr.Length with room for its NumberOfPipes; a visitor that answers false stops the
// walk. Answers false when a record does not fit (the records before it were visited), else true.
bool forEachInterfaceInformation(_URB_SELECT_CONFIGURATION& request,
                                 const std::function<bool(USBD_INTERFACE_INFORMATION&)>& visit);

}  // namespace usb
