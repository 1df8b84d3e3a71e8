// Internal: finding the device behind an interface path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nt/DeviceObject.h"
#include "nt/Guid.h"

namespace nt::detail {

// The physical device of the enabled interface whose path ntPath starts with, followed by nothing or by '\',
// referenced for the caller; *nameStart is where the open name begins in ntPath. Null when there is none.
PDEVICE_OBJECT referenceInterfaceDevice(std::u16string_view ntPath, std::size_t* nameStart);

struct InterfaceRecord {
  PDEVICE_OBJECT device;
  GUID interfaceClass;
  std::u16string path;     // "\??\..." with "\" and the reference string when there is one
  std::size_t baseLength;  // of the path without the reference string
  bool enabled;
};

// Every registered interface, in the order of registration.
std::vector<InterfaceRecord> deviceInterfaceRecords();

// The device is being deleted: its interfaces go.
void removeDeviceInterfaces(PDEVICE_OBJECT device);

}  // namespace nt::detail
