// Internal: what drivers announced of their devices' power, for tests to read.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/Power.h"

namespace nt::detail {

// The device power state PoSetPowerState last announced for device (PowerDeviceUnspecified before any).
DEVICE_POWER_STATE announcedPowerState(PDEVICE_OBJECT device);

}  // namespace nt::detail
