// The driver's identity texts and its device interface class.
#pragma once

#include "nt/Guid.h"

inline constexpr const char* kDriverName = "Tarvik USB ASIO driver";
inline constexpr const char* kDriverVersion = "2.9.93.1";
inline constexpr const char* kDriverBuildDate = "Apr  1 2019";
inline constexpr const char* kDriverBuildTime = "20:48:16";

// The class under which user mode finds tarvusb's devices.
inline constexpr GUID kTarvikInterfaceClass = {
    0x7a3c52e1, 0x4b6d, 0x4f20, {0x9c, 0x1e, 0x5d, 0x83, 0x26, 0xa7, 0x40, 0xb9}};
