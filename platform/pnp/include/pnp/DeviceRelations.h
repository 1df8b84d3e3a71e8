// Telling the plug and play manager that a bus device's children changed.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/Pnp.h"

// At IRQL <= DISPATCH_LEVEL. Queues an IRP_MN_QUERY_DEVICE_RELATIONS of Type for the stack of DeviceObject (a
// physical device object) on the machine's plug and play thread; for BusRelations the children that appear get
// their drivers and those that went are removed. Ignored for a device the manager does not know.
VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type);
