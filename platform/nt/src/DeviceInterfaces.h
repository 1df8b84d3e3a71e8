// Internal: finding the device behind an interface path.
#pragma once

#include <cstddef>
#include <string_view>

#include "nt/DeviceObject.h"

namespace nt::detail {

// The physical device of the enabled interface whose path ntPath starts with, followed by nothing or by '\',
// referenced for the caller; *nameStart is where the open name begins in ntPath. Null when there is none.
PDEVICE_OBJECT referenceInterfaceDevice(std::u16string_view ntPath, std::size_t* nameStart);

// The device is being deleted: its interfaces go.
void removeDeviceInterfaces(PDEVICE_OBJECT device);

}  // namespace nt::detail
