// Internal: the device nodes user mode sees, one number per device instance path.
#pragma once

#include <string_view>

#include "platform/WinTypes.h"

namespace win32 {

// The device node of the device whose interface path this is ("\??\USB#VID_1234&PID_5678#0001#{...}" belongs to
// "USB\VID_1234&PID_5678\0001"); numbered from 1 in the order first asked, without regard to case.
DWORD devNodeOfInterface(std::u16string_view interfacePath);

}  // namespace win32
