// Internal: a pipe of a configured device, the host side of one endpoint of a selected interface.
#pragma once

#include <limits>

#include "usb/UsbdInterfaceInformation.h"
#include "usbspec/UsbDescriptors.h"

namespace usb::detail {

struct Pipe {
  USBD_PIPE_HANDLE handle = nullptr;
  UCHAR interfaceNumber = 0;
  USB_ENDPOINT_DESCRIPTOR endpoint{};
  // Isochronous pipes: the microframe slot after the last packet scheduled, where an ASAP transfer starts.
  LONG64 nextSlot = std::numeric_limits<LONG64>::min();

  UCHAR address() const { return endpoint.bEndpointAddress; }
  bool isIn() const { return USB_ENDPOINT_DIRECTION_IN(endpoint.bEndpointAddress); }
  USBD_PIPE_TYPE type() const { return static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK); }
  // Bytes of one packet; 0 from a descriptor that gives none.
  ULONG maxPacketSize() const { return endpoint.wMaxPacketSize & 0x7FF; }
  // Bytes of one (micro)frame's transactions: the packet size times the transactions per microframe.
  ULONG bytesPerInterval() const {
    return (endpoint.wMaxPacketSize & 0x7FF) * (((endpoint.wMaxPacketSize >> 11) & 3) + 1);
  }
};

}  // namespace usb::detail
