// Internal: device objects that their driver deleted while something still references them (an open file). Their
// memory stays until the last reference goes, and so must their driver: a plug and play manager unloads a driver
// only when none is left, and hears of each one freed.
#pragma once

#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt::detail {

// The device objects that driver deleted and whose memory is still there.
ULONG deletedDeviceObjectsOf(DriverId driver);

// Called, at PASSIVE_LEVEL in the thread that dropped the last reference, after a device object's memory went.
using DeviceFreedListener = void (*)(DriverId driver, void* context);
// One listener at a time; null removes it.
void setDeviceFreedListener(DeviceFreedListener listener, void* context);

}  // namespace nt::detail
