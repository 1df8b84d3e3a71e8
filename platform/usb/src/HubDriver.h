// Internal: the hub's driver object, whose device objects are the hub ports' physical device objects. It is
// loaded on first use and stays loaded, as the system's own hub driver does.
#pragma once

#include "nt/DeviceObject.h"

namespace usb::detail {

// At PASSIVE_LEVEL on first use.
PDRIVER_OBJECT hubDriverObject();

}  // namespace usb::detail
