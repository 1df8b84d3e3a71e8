// The device's configuration list: read, filtered and described through ConfigurationReading.
#include "devices/DeviceNames.h"
#include "engine/ConfigurationReading.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbConfiguration.h"
#include "engine/VLDevice.h"
#include "records/DeviceSettings.h"

// onUnconfigure runs first, while the configurations it may still refer to exist.
void VLDevice::clearConfigurations() {
  onUnconfigure();
  mConfigurations.releaseAll();
}

bool VLDevice::readConfiguration(ByteReader& reader, const DeviceCapabilities& capabilities) {
  // The streaming flag is 1 for mode 1 and 0 for every other mode.
  const DescriptorContext context{identity(), capabilities, static_cast<UCHAR>(getStreamingMode() == 1 ? 1 : 0),
                                  mDeviceDescriptor.bNumConfigurations};
  if (!ConfigurationReading::readConfiguration(mConfigurations, reader, context)) {
    return false;
  }
  // Reached only after a successful read, so a failed one leaves the stored channel settings
  // untouched.
  applyStoredChannelEdits();
  return true;
}

// The stored channel settings that some devices' descriptors ask for.
void VLDevice::applyStoredChannelEdits() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
  const DeviceIdentity id = identity();
  // These two get 2 in and 2 out whatever was stored; their resolutions stay.
  if (id.is(DeviceKeys::T07) || id.is(DeviceKeys::T08)) {
    channels.mInChannels = 2;
    channels.mOutChannels = 2;
  }
  // X17 streams one format both ways: a direction stored without channels takes the other's.
  if (id.is(DeviceKeys::X17)) {
    // With 0 in and 8 out at 24 bits stored, the input becomes 8 at 24 bits. The second test then
    // finds both directions set; if both were 0, both stay 0.
    if (channels.mInChannels == 0) {
      channels.mInChannels = channels.mOutChannels;
      channels.mInResolution = channels.mOutResolution;
    }
    if (channels.mOutChannels == 0) {
      channels.mOutChannels = channels.mInChannels;
      channels.mOutResolution = channels.mInResolution;
    }
  }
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

// Writes into the caller's record; getDeviceInfoRecord uses it to refresh the device's own.
void VLDevice::getHWDeviceInfo(HWDeviceInfo& image) {
  ConfigurationReading::describeDevice(image, mConfigurations, identity(), mDeviceDescriptor.bNumConfigurations);
}

// Hands out the device's own record, not a copy, so a later refresh changes what an earlier caller
// still points to. Without refresh the content is that of the last fill, and the result is null
// when there is no record.
const HWDeviceInfo* VLDevice::getDeviceInfoRecord(bool refresh) {
  if (refresh && mpDeviceImage != nullptr) {
    getHWDeviceInfo(*mpDeviceImage);
  }
  return mpDeviceImage;
}
