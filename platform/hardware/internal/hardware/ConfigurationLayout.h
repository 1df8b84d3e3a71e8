// A simulated device's own reading of one of its configuration descriptor sets: which interfaces and
// alternate settings it has, and the endpoints of each. It reads every byte it holds (its wTotalLength
// may be wrong on purpose) and stops at a descriptor whose bLength is below 2 or runs past the end.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "usbspec/UsbDescriptors.h"

namespace hardware {

struct InterfaceLayout {
  UCHAR number = 0;
  UCHAR alternate = 0;
  UCHAR interfaceClass = 0;
  UCHAR subClass = 0;
  UCHAR protocol = 0;
  // The endpoint descriptors behind the interface descriptor, up to the next interface descriptor.
  std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
};

class ConfigurationLayout {
 public:
  // None when the bytes do not start with a configuration descriptor.
  static std::optional<ConfigurationLayout> read(std::span<const BYTE> bytes);

  UCHAR value() const { return mValue; }
  const std::vector<InterfaceLayout>& interfaces() const { return mInterfaces; }
  const InterfaceLayout* find(UCHAR number, UCHAR alternate) const;

 private:
  UCHAR mValue = 0;
  std::vector<InterfaceLayout> mInterfaces;
};

}  // namespace hardware
