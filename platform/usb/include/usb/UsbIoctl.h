// Internal device-control codes of the hub port below a USB function driver (IRP_MJ_INTERNAL_DEVICE_CONTROL).
#pragma once

#include "platform/WinTypes.h"

// Argument1 of the stack location is the URB.
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = 0x00220007;
// Argument1 is a ULONG that receives USBD_PORT_ENABLED and USBD_PORT_CONNECTED.
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = 0x00220013;
// The port drops the device and enumerates it again: a surprise removal, then a new arrival.
inline constexpr ULONG IOCTL_INTERNAL_USB_CYCLE_PORT = 0x0022001F;

inline constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
inline constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;
