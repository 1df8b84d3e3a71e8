// Internal: the driver objects that the loader made, and the driver each belongs to.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/DriverContext.h"

namespace nt::detail {

void registerDriverObject(const DRIVER_OBJECT* driverObject, DriverId driver);
void unregisterDriverObject(const DRIVER_OBJECT* driverObject);

// The driver of driverObject; bug check DRIVER_VERIFIER_IOMANAGER_VIOLATION for one the loader did not make.
DriverId driverOfObject(const DRIVER_OBJECT* driverObject, const char* service, const void* caller);

// The system's dispatch routine for the major functions a driver leaves: STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS defaultDispatch(PDEVICE_OBJECT deviceObject, PIRP irp);

}  // namespace nt::detail
