// Internal: the WM_DEVICECHANGE broadcasts (win32/DeviceChange.h) start with the first top-level window.
#pragma once

namespace win32 {

// Subscribes the broadcasts to device interface changes, once; later calls do nothing.
void startDeviceChangeBroadcasts();

}  // namespace win32
