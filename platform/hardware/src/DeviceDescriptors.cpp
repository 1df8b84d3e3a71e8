/*
 * Assembles a device's descriptor set: the configuration count is overwritten from the list
 * itself, and string 0 gets the language list. Setting a string again at the same index replaces
 * it.
 */
#include "hardware/DeviceDescriptors.h"

#include <utility>

#include "hardware/DescriptorBuilder.h"

namespace hardware {

DeviceDescriptors DeviceDescriptors::of(USB_DEVICE_DESCRIPTOR device, std::vector<std::vector<BYTE>> configurations) {
  device.bNumConfigurations = static_cast<UCHAR>(configurations.size());
  DeviceDescriptors descriptors{bytesOf(device), std::move(configurations), {}};
  descriptors.strings[0] = languageDescriptor({kLanguageUsEnglish});
  return descriptors;
}

void DeviceDescriptors::setString(UCHAR index, std::u16string_view text) {
  strings[index] = stringDescriptor(text);
}

}  // namespace hardware
