// Internal: what a driver may not leave behind when it is unloaded. Each service that hands out work answers
// for its own kind; the loader asks them all after DriverUnload.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/DriverContext.h"

namespace nt::detail {

// Bug check DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS naming the driver and the first work it left:
// an IRP held by one of its devices, a timer set, a DPC queued or running, a system thread alive, a device
// interface enabled, an object reference held.
void verifyNothingLeftAtUnload(DriverId driver, const DRIVER_OBJECT& driverObject, const void* caller);

// The kinds, each answered by its service.
ULONG irpsHeldByDevicesOf(const DRIVER_OBJECT& driverObject);  // IRPs sent to its devices, not completed past them
ULONG timersSetBy(DriverId driver);
ULONG dpcsQueuedOrRunningOf(DriverId driver);
ULONG systemThreadsAliveOf(DriverId driver);
ULONG deviceInterfacesEnabledBy(DriverId driver);
LONG_PTR objectReferencesHeldBy(DriverId driver);

}  // namespace nt::detail
