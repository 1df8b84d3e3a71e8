// The names tarvmidi gives the MIDI interfaces of the instrument models it knows; USBMidiAdapter::setFriendlyNames
// writes them as "FriendlyName" under the device interface key of each of the MIDI filter's interfaces.
#pragma once

#include <cstdint>

#include "nt/DeviceObject.h"
#include "platform/WinTypes.h"

namespace FriendlyNames {

// The model's name; null for any other device.
const WCHAR* nameOf(std::uint16_t vendor, std::uint16_t product);

}  // namespace FriendlyNames
