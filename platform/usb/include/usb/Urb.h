// URB: the USB request block that a driver sends down with IOCTL_INTERNAL_USB_SUBMIT_URB. The header's
// Status is the USBD_STATUS of the request, set by the USB stack beside the IRP's own NTSTATUS.
//
// Sizes follow from these records in each width; the 32-bit figures are the platform's 32-bit ones
// (72 bytes for a bulk transfer, 80 for a control request, 24 for a pipe request, 96 for an isochronous
// transfer with one packet).
#pragma once

#include <cstddef>

#include "platform/Layout.h"
#include "platform/WinTypes.h"
#include "usb/UsbdInterfaceInformation.h"
#include "usb/UsbdStatus.h"
#include "usbspec/UsbDescriptors.h"

// The memory manager's memory descriptor list; URBs only carry a pointer to one.
struct MDL;
using PMDL = MDL*;

union URB;
using PURB = URB*;

inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE = 0x0010;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
inline constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
inline constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;

// TransferFlags. Without USBD_TRANSFER_DIRECTION_IN a transfer goes out; without USBD_SHORT_TRANSFER_OK
// a short IN transfer completes with an error. Isochronous transfers carry their StartFrame, unless
// USBD_START_ISO_TRANSFER_ASAP lets the stack choose it.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0x00000000;
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x00000001;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x00000002;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x00000004;
// A CONTROL_TRANSFER on the default pipe, whose PipeHandle is then ignored.
inline constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x00000008;

struct _URB_HEADER {
  USHORT Length;  // bytes of the whole request
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

// Room that the USB stack keeps in a transfer request while it owns it.
struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

// ConfigurationDescriptor null unconfigures the device; otherwise the interface records of the chosen
// interfaces follow from Interface on. The stack answers ConfigurationHandle and the handles below.
struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_SELECT_INTERFACE {
  _URB_HEADER Hdr;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;
};

// ABORT_PIPE and SYNC_RESET_PIPE_AND_CLEAR_STALL.
struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
  _URB_HEADER Hdr;
  ULONG FrameNumber;
};

struct _URB_CONTROL_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: bytes offered or wanted; out: bytes moved
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: bytes offered or wanted; out: bytes moved
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
};

// One packet of an isochronous transfer: where it lies in the buffer, its length (an IN packet's received
// length on completion) and its own status.
struct USBD_ISO_PACKET_DESCRIPTOR {
  ULONG Offset;
  ULONG Length;
  USBD_STATUS Status;
};

// NumberOfPackets packet records follow from IsoPacket on. One packet per frame at full speed, per
// microframe at high speed, from StartFrame on.
struct _URB_ISOCH_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  ULONG StartFrame;
  ULONG NumberOfPackets;
  ULONG ErrorCount;  // packets that completed with an error
  USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// GET_DESCRIPTOR_FROM_DEVICE.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

// CLEAR_FEATURE_TO_DEVICE and CLEAR_FEATURE_TO_ENDPOINT.
struct _URB_CONTROL_FEATURE_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved2;
  ULONG Reserved3;
  PVOID Reserved4;
  PMDL Reserved5;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved0;
  USHORT FeatureSelector;
  USHORT Index;
  USHORT Reserved1;
};

// CLASS_* and VENDOR_* requests; the function names the type and the recipient, the flags the direction.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: bytes offered or wanted; out: bytes moved
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PURB UrbLink;
  _URB_HCD_AREA hca;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

union URB {
  _URB_HEADER UrbHeader;
  _URB_SELECT_INTERFACE UrbSelectInterface;
  _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  _URB_PIPE_REQUEST UrbPipeRequest;
  _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
  _URB_CONTROL_TRANSFER UrbControlTransfer;
  _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
  _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
  _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
  _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
};

// Bytes of a select-configuration request for that many interfaces with that many pipes in all.
constexpr SIZE_T GET_SELECT_CONFIGURATION_REQUEST_SIZE(SIZE_T totalInterfaces, SIZE_T totalPipes) {
  return offsetof(_URB_SELECT_CONFIGURATION, Interface) + totalInterfaces * GET_USBD_INTERFACE_SIZE(0) +
         totalPipes * sizeof(USBD_PIPE_INFORMATION);
}

// Bytes of a select-interface request for an interface with that many pipes.
constexpr SIZE_T GET_SELECT_INTERFACE_REQUEST_SIZE(SIZE_T totalPipes) {
  return offsetof(_URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(totalPipes);
}

// Bytes that the platform's form gives an isochronous request of that many packets: the record with
// its one packet, plus one packet record per packet (one more than the packets need).
constexpr SIZE_T GET_ISO_URB_SIZE(SIZE_T numberOfPackets) {
  return sizeof(_URB_ISOCH_TRANSFER) + numberOfPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

LAYOUT_SIZE(_URB_HEADER, layout::byWidth(16, 24));
LAYOUT_SIZE(_URB_SELECT_CONFIGURATION, layout::byWidth(60, 88));
LAYOUT_SIZE(_URB_SELECT_INTERFACE, layout::byWidth(56, 80));
LAYOUT_SIZE(_URB_PIPE_REQUEST, layout::byWidth(24, 40));
LAYOUT_SIZE(_URB_GET_CURRENT_FRAME_NUMBER, layout::byWidth(20, 32));
LAYOUT_SIZE(_URB_CONTROL_TRANSFER, layout::byWidth(80, 136));
LAYOUT_SIZE(_URB_BULK_OR_INTERRUPT_TRANSFER, layout::byWidth(72, 128));
LAYOUT_SIZE(_URB_ISOCH_TRANSFER, layout::byWidth(96, 152));
LAYOUT_OFFSET(_URB_ISOCH_TRANSFER, StartFrame, layout::byWidth(72, 128));
LAYOUT_OFFSET(_URB_ISOCH_TRANSFER, IsoPacket, layout::byWidth(84, 140));
LAYOUT_SIZE(USBD_ISO_PACKET_DESCRIPTOR, 12);
LAYOUT_SIZE(_URB_CONTROL_DESCRIPTOR_REQUEST, layout::byWidth(80, 136));
LAYOUT_SIZE(_URB_CONTROL_FEATURE_REQUEST, layout::byWidth(80, 136));
LAYOUT_SIZE(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, layout::byWidth(80, 136));
LAYOUT_OFFSET(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Request, layout::byWidth(73, 129));
LAYOUT_SIZE(URB, layout::byWidth(96, 152));
static_assert(GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, 1) == sizeof(_URB_SELECT_CONFIGURATION));
static_assert(GET_SELECT_INTERFACE_REQUEST_SIZE(1) == sizeof(_URB_SELECT_INTERFACE));
static_assert(!layout::is32Bit || GET_ISO_URB_SIZE(8) == 96 + 12 * 8);
