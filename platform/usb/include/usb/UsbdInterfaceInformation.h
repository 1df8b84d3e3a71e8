// The interface and pipe records of a select-configuration or select-interface request. The driver fills
// the interface number, alternate setting and pipe count; the USB stack answers the rest and the handles.
#pragma once

#include <cstddef>

#include "platform/Layout.h"
#include "platform/WinTypes.h"

// Opaque handles that the USB stack gives out; a driver only stores them and passes them back.
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;
using USBD_PIPE_HANDLE = PVOID;

enum USBD_PIPE_TYPE : LONG {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

// MaximumTransferSize that USBD_CreateConfigurationRequestEx puts in every pipe.
inline constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;  // wMaxPacketSize as the endpoint descriptor gives it
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};

// Length covers the record with its NumberOfPipes pipes (GET_USBD_INTERFACE_SIZE); records of several
// interfaces follow each other by Length.
struct USBD_INTERFACE_INFORMATION {
  USHORT Length;
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[1];
};

using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

// Bytes of an interface record with that many pipes.
constexpr SIZE_T GET_USBD_INTERFACE_SIZE(SIZE_T numberOfPipes) {
  return offsetof(USBD_INTERFACE_INFORMATION, Pipes) + numberOfPipes * sizeof(USBD_PIPE_INFORMATION);
}

LAYOUT_SIZE(USBD_PIPE_INFORMATION, layout::byWidth(20, 24));
LAYOUT_OFFSET(USBD_PIPE_INFORMATION, PipeHandle, layout::byWidth(8, 8));
LAYOUT_SIZE(USBD_INTERFACE_INFORMATION, layout::byWidth(36, 48));
LAYOUT_OFFSET(USBD_INTERFACE_INFORMATION, NumberOfPipes, layout::byWidth(12, 16));
LAYOUT_OFFSET(USBD_INTERFACE_INFORMATION, Pipes, layout::byWidth(16, 24));
static_assert(GET_USBD_INTERFACE_SIZE(1) == sizeof(USBD_INTERFACE_INFORMATION));
