// The device's configuration list: read, filtered and described through ConfigurationReading.
#include "engine/ConfigurationReading.h"
#include "engine/UsbConfiguration.h"
#include "engine/VLDevice.h"

void VLDevice::clearConfigurations() {
  onUnconfigure();
  mConfigurations.releaseAll();
}

bool VLDevice::readConfiguration(ByteReader& reader, const DeviceCapabilities& capabilities) {
  const DescriptorContext context{identity(), capabilities, static_cast<UCHAR>(getStreamingMode() == 1 ? 1 : 0),
                                  mDeviceDescriptor.bNumConfigurations};
  return ConfigurationReading::readConfiguration(mConfigurations, reader, context);
}

void VLDevice::clearFormatsWithChannels(ULONG channels) {
  ConfigurationReading::clearFormatsWithChannels(mConfigurations, channels);
}

void VLDevice::clearFormatsWithResolution(ULONG bits) {
  ConfigurationReading::clearFormatsWithResolution(mConfigurations, bits);
}

void VLDevice::removeSampleRate(ULONG rate) {
  ConfigurationReading::removeSampleRate(mConfigurations, rate);
}

void VLDevice::promoteMonoFormats() {
  ConfigurationReading::promoteMonoFormats(mConfigurations);
}

void VLDevice::getHWDeviceInfo(HWDeviceInfo& image) {
  ConfigurationReading::describeDevice(image, mConfigurations, identity(), mDeviceDescriptor.bNumConfigurations);
}

const HWDeviceInfo* VLDevice::getDeviceInfoRecord(bool refresh) {
  if (refresh && mpDeviceImage != nullptr) {
    getHWDeviceInfo(*mpDeviceImage);
  }
  return mpDeviceImage;
}
