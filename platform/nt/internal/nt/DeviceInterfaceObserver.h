// Who hears of device interfaces coming and going: the user-mode side of plug and play (Win32's device
// notifications) installs one observer here.
#pragma once

#include <string_view>

#include "nt/Guid.h"

namespace nt {

// path is the interface's path ("\??\USB#VID_...#{...}"); enabled is true when it became enabled (arrival), false
// when it stopped being enabled (disabled, or its device deleted while enabled). Called on the thread that changed
// the state, at PASSIVE_LEVEL, with no lock of the interface table held; only real changes are reported.
using DeviceInterfaceObserver = void (*)(const GUID& interfaceClass, std::u16string_view path, bool enabled);

// Installs the one observer; null removes it.
void setDeviceInterfaceObserver(DeviceInterfaceObserver observer);

}  // namespace nt
