// Synchronous USB requests to the device below, and the device descriptor read over them.
#pragma once

#include "nt/DeviceObject.h"
#include "records/DeviceDescriptorRecord.h"
#include "usb/Urb.h"

// PASSIVE_LEVEL only (else STATUS_INVALID_LEVEL; null arguments STATUS_INVALID_PARAMETER). Sends the URB down and
// waits: a pending request gets 1000 ms and once more 1000 ms, then it is cancelled and waited for. The answer is
// the request's final status, pending or not; the URB's header holds its USBD status.
NTSTATUS usbCallSync(PURB urb, PDEVICE_OBJECT lowerDevice);

// Reads the 18-byte device descriptor and parses it into destination. The call's status, STATUS_UNSUCCESSFUL
// for a descriptor that does not parse, STATUS_INSUFFICIENT_RESOURCES without pool.
NTSTATUS readDeviceDescriptor(PDEVICE_OBJECT lowerDevice, DeviceDescriptorRecord& destination);
