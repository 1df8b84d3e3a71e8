// The interface class clients look tarvusb's devices up by, and the path they open one by.
#pragma once

#include <string>
#include <vector>

#include "nt/DeviceInstances.h"
#include "nt/Guid.h"

namespace systest {

inline constexpr GUID kTarvikInterfaceClass = {
    0x7a3c52e1, 0x4b6d, 0x4f20, {0x9c, 0x1e, 0x5d, 0x83, 0x26, 0xa7, 0x40, 0xb9}};

// The user-mode path ("\\?\...") of the one enabled Tarvik interface; empty unless exactly one is enabled.
inline std::u16string tarvikInterfacePath() {
  const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
  return interfaces.size() == 1 ? u"\\\\?\\" + interfaces.front().substr(4) : std::u16string();
}

}  // namespace systest
