// Internal: the ids a hub gives the device on a port, read from its descriptors: the device id
// "USB\VID_xxxx&PID_xxxx", the hardware ids (with "&REV_xxxx" first) and the compatible ids
// "USB\Class_xx&SubClass_xx&Prot_xx", "USB\Class_xx&SubClass_xx", "USB\Class_xx" (from the device's class, or
// from its first interface when the device leaves the class to its interfaces).
#pragma once

#include <string>
#include <vector>

#include "hardware/DeviceDescriptors.h"

namespace usb::detail {

std::u16string deviceIdOf(const hardware::DeviceDescriptors& descriptors);
std::vector<std::u16string> hardwareIdsOf(const hardware::DeviceDescriptors& descriptors);
std::vector<std::u16string> compatibleIdsOf(const hardware::DeviceDescriptors& descriptors);

}  // namespace usb::detail
