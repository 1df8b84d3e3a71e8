// What the plug and play manager records of devices: their instance paths and their enabled interfaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nt/DeviceObject.h"
#include "nt/Guid.h"

namespace nt {

// Gives a physical device object its device instance path ("USB\VID_1234&PID_5678\0001"), as the plug and play
// manager learns it from the bus driver. At PASSIVE_LEVEL.
void setDeviceInstancePath(PDEVICE_OBJECT physicalDevice, std::u16string_view instancePath);

// The paths of the enabled interfaces of that class, in the order they were registered.
std::vector<std::u16string> enabledDeviceInterfaces(const GUID& interfaceClass);

}  // namespace nt
