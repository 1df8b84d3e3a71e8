// The device image: filled from the configuration list.
#include <cstring>

#include "engine/UsbConfiguration.h"
#include "engine/VLDevice.h"

void VLDevice::getHWDeviceInfo(HWDeviceInfo& image) {
  std::memset(&image, 0, sizeof(image));
  const DeviceIdentity id = identity();
  image.idVendor = id.idVendor;
  image.idProduct = id.idProduct;
  image.bcdDevice = id.bcdDevice;
  // The descriptor's count comes from the device, so it is capped to the entries the image has
  // room for.
  const ULONG count = mDeviceDescriptor.bNumConfigurations < HWDeviceInfo::kMaxConfigurations
                          ? mDeviceDescriptor.bNumConfigurations
                          : HWDeviceInfo::kMaxConfigurations;
  image.configurationCount = static_cast<UCHAR>(count);
  for (ULONG c = 0; c < count; ++c) {
    const UsbConfiguration* configuration = getConfigDescriptor(c);
    // A missing configuration leaves its entry zeroed, and later ones keep their index.
    if (configuration != nullptr) {
      configuration->describe(image.configurations[c], id);
    }
  }
}

// Returns the device's own image, refilled in place on refresh, so earlier pointers see the new
// contents. It is null while there is no image.
const HWDeviceInfo* VLDevice::getDeviceInfoRecord(bool refresh) {
  if (refresh && mpDeviceImage != nullptr) {
    getHWDeviceInfo(*mpDeviceImage);
  }
  return mpDeviceImage;
}
