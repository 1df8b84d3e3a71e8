// The two kernel settings the driver exposes, performance mode and default buffer size, as tarvusb keeps them in its
// service parameters below HKEY_LOCAL_MACHINE: the path the driver takes when no device is current.
#pragma once

#include "records/DeviceSettings.h"

inline constexpr size_t kServicePathBytes = 256;

// "System\CurrentControlSet\SERVICES\TARVIK\Parameters\" into a buffer of kServicePathBytes; nothing for null.
void serviceParametersPath(char* buffer);

// out := the defaults (3, 3), then the stored pair through the record's setters and clamp; false when the key or
// either REG_DWORD of 4 bytes is missing.
bool readServicePerformanceMode(PerformanceMode& out);
// Both values as REG_DWORD, the key created when missing; true when both were written.
bool writeServicePerformanceMode(const PerformanceMode& mode);
// out := {256, 0}, then the stored pair with the size clamped into 32..4096; false when either value is missing.
bool readServiceBufferSize(BufferSizeSetting& out);
bool writeServiceBufferSize(const BufferSizeSetting& setting);
