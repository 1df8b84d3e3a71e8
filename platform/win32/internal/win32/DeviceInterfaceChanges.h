// Device interfaces arriving and going, as user mode hears of them: the source of WM_DEVICECHANGE.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nt/Guid.h"

namespace win32 {

enum class DeviceInterfaceEvent { arrival, removal };

struct DeviceInterfaceChange {
  DeviceInterfaceEvent event;
  GUID interfaceClass;
  // The Win32 device path that SetupDiGetDeviceInterfaceDetailA gives ("\\?\usb#vid_...#{...}").
  std::string devicePath;
};

using DeviceInterfaceListener = std::function<void(const DeviceInterfaceChange& change)>;

// Calls listener for every interface that is enabled (arrival) or stops being enabled (removal: disabled, or its
// device deleted) from now on. It runs on the thread that changed the interface (the plug and play thread, at
// PASSIVE_LEVEL); reports are serialised and a listener must not add or remove listeners, nor wait for a thread
// that does. Returns the id that removes it.
std::uint64_t addDeviceInterfaceListener(DeviceInterfaceListener listener);
// After it returns the listener is not called again (a report in progress on another thread is waited for).
void removeDeviceInterfaceListener(std::uint64_t id);

}  // namespace win32
