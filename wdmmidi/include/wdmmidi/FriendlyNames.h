// The names tarvmidi gives the MIDI interfaces of the instrument models it knows, written as "FriendlyName" under
// the device interface key of each of the MIDI filter's interfaces.
#pragma once

#include <cstdint>

#include "nt/DeviceObject.h"
#include "platform/WinTypes.h"

namespace FriendlyNames {

// The model's name; null for any other device.
const WCHAR* nameOf(std::uint16_t vendor, std::uint16_t product);

// At PASSIVE_LEVEL: name as "FriendlyName" (REG_SZ with its null) of every audio, render and capture interface of
// physicalDevice, enabled or not, whose path contains reference. Nothing when an argument is missing.
void write(PDEVICE_OBJECT physicalDevice, const WCHAR* name, const WCHAR* reference);

}  // namespace FriendlyNames
