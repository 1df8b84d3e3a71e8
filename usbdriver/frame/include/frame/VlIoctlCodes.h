// The device I/O control codes of tarvusb's client files: device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS, one
// function number each. Who may send which is the I/O control table's rule, not the code's access bits.
#pragma once

#include "nt/IoControl.h"

// Builds the control codes by which clients address the device and takes the function number back
// out of a code. Each request constant is its function number passed through vlIoctl, which fixes
// device type, transfer method and access for all of them, so two requests differ in bits 2 to 13
// only. Everything is constexpr, so the codes can serve as case labels and table entries.
// vlIoctlFunction reverses the packing for messages.
inline constexpr ULONG kVlIoctlDeviceType = 0x22;

constexpr ULONG vlIoctl(ULONG function) {
  // CTL_CODE puts the device type at bit 16, the access at bit 14, the function at bit 2 and the
  // method at bit 0. Method and access are both 0 here, so function 1 gives 0x220004 and function
  // 64 gives 0x220100. A function above 0xFFF would spill into the access bits.
  return CTL_CODE(kVlIoctlDeviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

// The function number of a code (bits 2 to 13), as the refusal messages print it.
constexpr ULONG vlIoctlFunction(ULONG code) {
  // The mask drops the device type and access bits: 0x2200FC shifted by 2 is 0x8803F, which leaves
  // 0x3F, function 63.
  return (code >> 2) & 0xFFF;
}

// The numbers are the contract with the clients: renumbering an entry changes its code, and a
// client built with the old one would then send a different request. Gaps such as 6, 8 and 16 to
// 18 are therefore left open.
inline constexpr ULONG VLIOCTL_READ_MANUFACTURER_STRING = vlIoctl(0);
inline constexpr ULONG VLIOCTL_READ_PRODUCT_STRING = vlIoctl(1);
inline constexpr ULONG VLIOCTL_STD_VENDOR_REQUEST = vlIoctl(2);
inline constexpr ULONG VLIOCTL_GET_DEVICE_INFO = vlIoctl(3);
inline constexpr ULONG VLIOCTL_GENERIC_REQUEST = vlIoctl(4);
inline constexpr ULONG VLIOCTL_READ_STATUS_BLOCK = vlIoctl(5);
inline constexpr ULONG VLIOCTL_CYCLE_PORT = vlIoctl(7);
inline constexpr ULONG VLIOCTL_SET_CHANNELS = vlIoctl(9);
inline constexpr ULONG VLIOCTL_TQ4XX_READ_MIXERSTUFF = vlIoctl(10);
inline constexpr ULONG VLIOCTL_TQ4XX_WRITE_MIXERSTUFF = vlIoctl(11);
inline constexpr ULONG VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT = vlIoctl(12);
inline constexpr ULONG VLIOCTL_VENDOR_ASYNC_OPEN = vlIoctl(13);
inline constexpr ULONG VLIOCTL_GET_NOTIFICATION = vlIoctl(14);
inline constexpr ULONG VLIOCTL_VENDOR_ASYNC_CLOSE = vlIoctl(15);
inline constexpr ULONG VLIOCTL_READ_INTERFACE_VERSION = vlIoctl(19);
inline constexpr ULONG VLIOCTL_VENDOR_ASYNC_TRIGGER_OUT = vlIoctl(20);
inline constexpr ULONG VLIOCTL_VENDOR_ASYNC_TRIGGER_IN = vlIoctl(21);
inline constexpr ULONG VLIOCTL_SET_DEVICE_CONTROLS = vlIoctl(25);
inline constexpr ULONG VLIOCTL_GET_DEVICE_CONTROLS = vlIoctl(26);
inline constexpr ULONG VLIOCTL_SETUSB2HUBCONNECTED = vlIoctl(28);
inline constexpr ULONG VLIOCTL_PREPARE_FWUPDATE_FIRMWARE = vlIoctl(37);
inline constexpr ULONG VLIOCTL_GET_DEVICE_DESCRIPTOR = vlIoctl(38);
inline constexpr ULONG VLIOCTL_GET_IS_USB2_DEVICE = vlIoctl(39);
inline constexpr ULONG VLIOCTL_PREPARE_FWUPDATE_DESCRIPTOR = vlIoctl(40);
inline constexpr ULONG VLIOCTL_READ_DRIVER_VERSION = vlIoctl(41);
inline constexpr ULONG VLIOCTL_SET_CLIENT_PID = vlIoctl(44);
inline constexpr ULONG VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID = vlIoctl(45);
inline constexpr ULONG VLIOCTL_COUNT_CLIENTS = vlIoctl(46);
inline constexpr ULONG VLIOCTL_HID_GET = vlIoctl(47);
inline constexpr ULONG VLIOCTL_SEND_CPORT = vlIoctl(48);
inline constexpr ULONG VLIOCTL_WRITE_ZVDATA = vlIoctl(49);
inline constexpr ULONG VLIOCTL_READ_ZVDATA = vlIoctl(50);
inline constexpr ULONG VLIOCTL_READ_LEVELINFO = vlIoctl(51);
inline constexpr ULONG VLIOCTL_DISPATCH = vlIoctl(52);
inline constexpr ULONG VLIOCTL_DISPATCH_STREAMING = vlIoctl(53);
inline constexpr ULONG VLIOCTL_IoInvalidateDeviceRelations = vlIoctl(56);
inline constexpr ULONG VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO = vlIoctl(57);
inline constexpr ULONG VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION = vlIoctl(58);
inline constexpr ULONG VLIOCTL_LEVELINFOEX_ATTACH = vlIoctl(59);
inline constexpr ULONG VLIOCTL_LEVELINFOEX_DETACH = vlIoctl(60);
inline constexpr ULONG VLIOCTL_LEVELINFOEX_READ = vlIoctl(61);
inline constexpr ULONG VLIOCTL_READ_LEVELINFO_EXTENDED1 = vlIoctl(62);
inline constexpr ULONG VLIOCTL_WRITE_UC3_USER_FLASH_UC3 = vlIoctl(63);
inline constexpr ULONG VLIOCTL_READ_UC3_USER_FLASH_UC3 = vlIoctl(64);

// The answer of the driver-version request: "2.9.93.1".
inline constexpr ULONG kDriverVersionWord = 0x02095D01;
