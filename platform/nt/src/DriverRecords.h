// Internal: the records of registered drivers.
#pragma once

#include "nt/DriverContext.h"

namespace nt::detail {

// The highest driver id handed out so far; DriverId::kernel when none.
DriverId lastDriver();
// Forgets every registered driver; the next one registered is driver 1 again.
void forgetDrivers();

}  // namespace nt::detail
