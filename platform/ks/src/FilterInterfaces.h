// The device interfaces of a registered filter: one per category of the filter's description (KSCATEGORY_AUDIO for
// a filter that names none), on the adapter's physical device, with the subdevice's name as reference string, so
// that a path names the filter. At PASSIVE_LEVEL.
#pragma once

#include <string>
#include <vector>

#include "ks/PortClass.h"

namespace ks {

// Registers and enables the interfaces of the filter of port; their paths. None for a device without instance
// path or a port whose miniport gives no description.
std::vector<std::u16string> enableFilterInterfaces(PDEVICE_OBJECT physicalDevice, const std::u16string& name,
                                                   PUNKNOWN port);
void disableFilterInterfaces(const std::vector<std::u16string>& paths);

}  // namespace ks
