// What a simulated device answers to GET_DESCRIPTOR: every descriptor as the bytes it sends.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "usbspec/UsbDescriptors.h"

namespace hardware {

inline constexpr USHORT kLanguageUsEnglish = 0x0409;

struct DeviceDescriptors {
  std::vector<BYTE> device;
  // Configuration descriptor sets by GET_DESCRIPTOR index.
  std::vector<std::vector<BYTE>> configurations;
  // String descriptors by index; index 0 holds the language ids.
  std::map<UCHAR, std::vector<BYTE>> strings;

  // The device descriptor with bNumConfigurations set to the configurations' count, and US English as
  // the one language.
  static DeviceDescriptors of(USB_DEVICE_DESCRIPTOR device, std::vector<std::vector<BYTE>> configurations);
  void setString(UCHAR index, std::u16string_view text);
};

}  // namespace hardware
