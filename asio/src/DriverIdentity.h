// Who the driver is: its module, its name and its class identifier, and the build-time override record.
#pragma once

#include <cstdint>

#include "com/ComTypes.h"
#include "platform/WinTypes.h"
#include "win32/Modules.h"

inline constexpr char kAsioDriverName[] = "Tarvik USB ASIO driver";
static_assert(sizeof(kAsioDriverName) - 1 < 32, "ASIO driver name is to long");

// {A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}: the driver's class, and for hosts its interface identifier as well.
inline constexpr CLSID CLSID_TarvikAsioDriver = {
    0xa7d3f1b2, 0x5c64, 0x4e8a, {0x9b, 0x17, 0x3e, 0x2c, 0x8d, 0x40, 0xf6, 0x15}};

inline constexpr uint32_t kAsioDriverVersion = 0x02095D01;

// This DLL's module handle, kept at process attach.
void setModuleHandle(HMODULE module);
HMODULE moduleHandle();

// The DLL's file name without its folder, lower case; empty when the module has no file name.
const char* moduleFileName();
const WCHAR* moduleFileNameWide();
const CLSID& driverClsid();
const char* driverName();
const WCHAR* driverNameWide();

// Device filter and channel overrides; in this system every field keeps its default.
struct DriverOverrides {
  uint32_t initialised;
  uint16_t vendorId;  // vendor, product and release all 0: no filter
  uint16_t productId;
  uint16_t releaseNumber;
  int32_t inputChannels;  // -1: no override
  int32_t outputChannels;
  const char* inputNames;  // names separated by '?'; null: none
  const char* outputNames;
};

// The process's record, given its defaults on first use.
DriverOverrides& driverOverrides();
