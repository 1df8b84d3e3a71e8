// The USBDI bus interface that the hub port hands out through IRP_MN_QUERY_INTERFACE
// (USB_BUS_INTERFACE_USBDI_GUID): version 0, and version 1 with IsDeviceHighSpeed. Every entry takes the
// interface's BusContext; an entry may be null, so callers test it first.
#pragma once

#include "nt/Guid.h"
#include "nt/NtStatus.h"
#include "platform/Layout.h"
#include "platform/WinTypes.h"
#include "usb/Urb.h"

inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xB1A96A13, 0x3DE0, 0x4574, {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};

inline constexpr USHORT USB_BUSIF_USBDI_VERSION_0 = 0;
inline constexpr USHORT USB_BUSIF_USBDI_VERSION_1 = 1;

struct USBD_VERSION_INFORMATION {
  ULONG USBDI_Version;
  ULONG Supported_USB_Version;  // BCD, 0x0200 for USB 2.0
};
using PUSBD_VERSION_INFORMATION = USBD_VERSION_INFORMATION*;

using PINTERFACE_REFERENCE = VOID (*)(PVOID context);
using PINTERFACE_DEREFERENCE = VOID (*)(PVOID context);
using PUSB_BUSIFFN_GETUSBDI_VERSION = VOID (*)(PVOID busContext, PUSBD_VERSION_INFORMATION versionInformation,
                                               ULONG* hcdCapabilities);
// The current bus frame: 1 ms frames, also on a high-speed bus.
using PUSB_BUSIFFN_QUERY_BUS_TIME = NTSTATUS (*)(PVOID busContext, ULONG* currentUsbFrame);
using PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB = NTSTATUS (*)(PVOID busContext, PURB urb);
using PUSB_BUSIFFN_QUERY_BUS_INFORMATION = NTSTATUS (*)(PVOID busContext, ULONG level, PVOID busInformationBuffer,
                                                        ULONG* busInformationBufferLength,
                                                        ULONG* busInformationActualLength);
using PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED = BOOLEAN (*)(PVOID busContext);

// The query's Size is sizeof of the version asked for.
struct USB_BUS_INTERFACE_USBDI_V0 {
  USHORT Size;
  USHORT Version;
  PVOID BusContext;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
  PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
  PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
  PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
};

struct USB_BUS_INTERFACE_USBDI_V1 {
  USHORT Size;
  USHORT Version;
  PVOID BusContext;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
  PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
  PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
  PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
  PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
};

LAYOUT_SIZE(USBD_VERSION_INFORMATION, 8);
LAYOUT_SIZE(USB_BUS_INTERFACE_USBDI_V0, layout::byWidth(32, 64));
LAYOUT_SIZE(USB_BUS_INTERFACE_USBDI_V1, layout::byWidth(36, 72));
LAYOUT_OFFSET(USB_BUS_INTERFACE_USBDI_V1, QueryBusTime, layout::byWidth(20, 40));
LAYOUT_OFFSET(USB_BUS_INTERFACE_USBDI_V1, IsDeviceHighSpeed, layout::byWidth(32, 64));
