// Internal: references a driver hands to the system (the device objects of a QUERY_DEVICE_RELATIONS answer, each
// referenced for the plug and play manager) stop counting as the driver's once the system has them.
#pragma once

#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt::detail {

void handOverReferences(DriverId driver, LONG_PTR count);

}  // namespace nt::detail
