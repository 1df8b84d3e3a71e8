// The reset of a bulk or interrupt pipe before its stream starts.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/NtStatus.h"

class UsbEndpoint;

namespace USB {

// PASSIVE_LEVEL. Aborts the pipe (its status ignored), then resets it and clears its stall; answers the reset's
// status. 0 without pipe, device or pipe handle; STATUS_INSUFFICIENT_RESOURCES without pool.
NTSTATUS resetPipe(UsbEndpoint* pipe, PDEVICE_OBJECT lowerDevice);

}  // namespace USB
