// Device I/O control codes and the requests that drivers build to send them to another driver.
//
// A code holds the device type, the function number, the transfer method and the access the caller's handle must
// grant. With METHOD_BUFFERED the I/O manager allocates one system buffer of max(input, output) bytes
// (Irp->AssociatedIrp.SystemBuffer, null when both lengths are 0), copies the input into it, sets Irp->UserBuffer
// to the caller's output buffer and, when the request completes with NT_SUCCESS, copies IoStatus.Information bytes
// of the system buffer back there. An Information larger than the output length is a bug check. The bytes of the
// system buffer after the input do not come from the caller: they hold a fill byte, as fresh pool would hold
// anything, so that a driver that returns bytes it did not write is seen.
#pragma once

#include "nt/Irp.h"
#include "nt/KeEvent.h"
#include "platform/WinTypes.h"

inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;

inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

constexpr ULONG CTL_CODE(ULONG DeviceType, ULONG Function, ULONG Method, ULONG Access) {
  return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

constexpr ULONG DEVICE_TYPE_FROM_CTL_CODE(ULONG ControlCode) {
  return (ControlCode & 0xFFFF0000) >> 16;
}

constexpr ULONG METHOD_FROM_CTL_CODE(ULONG ControlCode) {
  return ControlCode & 3;
}

// The FILE_*_ACCESS bits of a code.
constexpr ULONG ACCESS_FROM_CTL_CODE(ULONG ControlCode) {
  return (ControlCode >> 14) & 3;
}

// At PASSIVE_LEVEL. An IRP for DeviceObject (IRP_MJ_INTERNAL_DEVICE_CONTROL when InternalDeviceIoControl, else
// IRP_MJ_DEVICE_CONTROL) in the next stack location, counted against the calling driver until it completes. When
// it completes, the I/O manager copies the buffered output back, stores the final status in *IoStatusBlock, frees
// the IRP and sets Event (either may be null). METHOD_BUFFERED and METHOD_NEITHER (the buffers are passed as
// Type3InputBuffer and UserBuffer); the direct methods are not modelled (null). Null when pool runs out.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
