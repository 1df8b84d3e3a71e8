// USBD_STATUS: the USB stack's own result of a URB, carried in the URB header apart from the IRP's NTSTATUS.
// Bits 31-30 give the state: 00 success, 01 pending, 11 error that halted the pipe; 10 is an error
// without halt.
#pragma once

#include "platform/WinTypes.h"

using USBD_STATUS = LONG;

namespace usb::detail {
constexpr USBD_STATUS usbdStatus(ULONG code) {
  return static_cast<USBD_STATUS>(code);
}
}  // namespace usb::detail

inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;

// Errors of the transfer on the bus; they halt the pipe.
inline constexpr USBD_STATUS USBD_STATUS_HALTED = usb::detail::usbdStatus(0xC0000000);
inline constexpr USBD_STATUS USBD_STATUS_CRC = usb::detail::usbdStatus(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = usb::detail::usbdStatus(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = usb::detail::usbdStatus(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = usb::detail::usbdStatus(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = usb::detail::usbdStatus(0xC0000009);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = usb::detail::usbdStatus(0xC000000C);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_UNDERRUN = usb::detail::usbdStatus(0xC000000D);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = usb::detail::usbdStatus(0xC000000F);
inline constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = usb::detail::usbdStatus(0xC0000011);
inline constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = usb::detail::usbdStatus(0xC0000012);

// Errors of the request or of the stack.
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = usb::detail::usbdStatus(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = usb::detail::usbdStatus(0xC0000B00);
inline constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = usb::detail::usbdStatus(0xC0000E00);
inline constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = usb::detail::usbdStatus(0xC0001000);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = usb::detail::usbdStatus(0xC0003000);
inline constexpr USBD_STATUS USBD_STATUS_INTERFACE_NOT_FOUND = usb::detail::usbdStatus(0xC0004000);
inline constexpr USBD_STATUS USBD_STATUS_TIMEOUT = usb::detail::usbdStatus(0xC0006000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = usb::detail::usbdStatus(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = usb::detail::usbdStatus(0xC0010000);
// Per-packet status of an isochronous packet whose frame had passed when it was scheduled.
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_LATE = usb::detail::usbdStatus(0xC0050000);

// Errors that leave the pipe running.
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = usb::detail::usbdStatus(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = usb::detail::usbdStatus(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = usb::detail::usbdStatus(0x80000400);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = usb::detail::usbdStatus(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = usb::detail::usbdStatus(0x80000900);

constexpr bool USBD_SUCCESS(USBD_STATUS status) {
  return status >= 0;
}

constexpr bool USBD_PENDING(USBD_STATUS status) {
  return static_cast<ULONG>(status) >> 30 == 1;
}

constexpr bool USBD_ERROR(USBD_STATUS status) {
  return status < 0;
}

constexpr bool USBD_HALTED(USBD_STATUS status) {
  return static_cast<ULONG>(status) >> 30 == 3;
}
