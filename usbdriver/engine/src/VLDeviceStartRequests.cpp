// The device model's requests at each device start: the Spanholt identity and name, the first start's settings
// and mixer blocks, and the firmware version.
#include <algorithm>
#include <cstring>

#include "devices/ControlRequestLists.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

constexpr UCHAR kIdentityRequest = 0x00;
constexpr UCHAR kNameRequest = 0x01;
constexpr UCHAR kFirmwareRequest = 0x56;
constexpr ULONG kFirmwareBytes = 15;
constexpr ULONG kChannelLimitBytes = 5;
constexpr ULONG kRequestTries = 5;
constexpr ULONG kFirstStartMaxRate = 48000;
constexpr ULONG kFirstStartRate = 44100;

}  // namespace

// The settings of the first block and the mixer blocks belong to the first start alone, while the
// Spanholt identity and name are read again on every call. Clearing mbFirstStart must stay last,
// because both first-start blocks test it.
void VLDevice::loadMixerBinaries() {
  if (mStream.mbFirstStart != 0 && identity().is(DeviceLabels::X8) && m_cKernelDevice != nullptr) {
    ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
    channels.mInChannels = 2;
    channels.mOutChannels = 2;
    channels.mInResolution = 16;
    channels.mOutResolution = 16;
    channels.mConfiguration = 0;
    // 48000 itself is kept; 96000, for example, becomes 44100.
    if (channels.mSampleRate > kFirstStartMaxRate) {
      channels.mSampleRate = kFirstStartRate;
    }
  }
  std::memset(mSpanholtDeviceId, 0, sizeof mSpanholtDeviceId);
  if (isVostrelSpanholt()) {
    ULONG length = sizeof mSpanholtDeviceId;
    // The identity is complete or all zero: an answer of another length is wiped like a failed
    // request.
    if (!NT_SUCCESS(vendorRequest(true, kIdentityRequest, 0, 0, mSpanholtDeviceId, length, kRequestTries)) ||
        length != sizeof mSpanholtDeviceId) {
      std::memset(mSpanholtDeviceId, 0, sizeof mSpanholtDeviceId);
    }
    std::memset(mSpanholtDeviceName, 0, sizeof mSpanholtDeviceName);
    length = sizeof mSpanholtDeviceName;
    if (!NT_SUCCESS(vendorRequest(true, kNameRequest, 0, 0, mSpanholtDeviceName, length, kRequestTries))) {
      std::memset(mSpanholtDeviceName, 0, sizeof mSpanholtDeviceName);
      length = 0;
    }
    // The terminator replaces the last byte received: a length of 6 puts it at index 5. After a
    // failure, or with a length beyond the array, it goes into the array's last byte.
    if (length >= 1 && length <= sizeof mSpanholtDeviceName) {
      mSpanholtDeviceName[length - 1] = 0;
    } else {
      mSpanholtDeviceName[sizeof mSpanholtDeviceName - 1] = 0;
    }
  }
  if (mStream.mbFirstStart != 0) {
    loadTq4xxMixerBlocks();
  }
  clearChannelConfigurations();
  mStream.mbFirstStart = 0;
}

void VLDevice::readFirmwareVersion(DeviceCapabilities& capabilities) {
  mFirmwareVersion = 0;
  const DeviceIdentity device = identity();
  if (!isTrellisCompatible() && !device.is(DeviceLabels::X10)) {
    return;
  }
  UCHAR answer[16] = {};
  ULONG length = kFirmwareBytes;
  // Tried once, and the status is not looked at: the buffer starts zeroed, so a request that
  // brings no bytes leaves the version at 0.
  vendorRequest(true, kFirmwareRequest, 0, 0, answer, length, 1);
  // Byte 2 is split into its decimal digits: an answer starting 5, 2, 37 gives 0x02030705.
  mFirmwareVersion = static_cast<ULONG>(answer[1]) << 24 | static_cast<ULONG>(answer[2] / 10) << 16 |
                     static_cast<ULONG>(answer[2] % 10) << 8 | answer[0];
  if (isListed(ControlRequestLists::kFirmwareChannelLimits, device)) {
    UCHAR limits[kChannelLimitBytes] = {};
    length = sizeof limits;
    if (NT_SUCCESS(vendorRequest(true, kFirmwareRequest, 0, 0, limits, length, kRequestTries))) {
      // Doubled and kept within a byte: 9 becomes 18.
      capabilities.setChannelLimits((limits[4] * 2) % 256, (limits[3] * 2) % 256);
    }
  }
  if (isListed(ControlRequestLists::kTolvaModels, device)) {
    std::memset(mFirmwareText, 0, sizeof mFirmwareText);
    length = kFirmwareBytes;
    vendorRequest(true, kFirmwareRequest, 0, 0, mFirmwareText, length, kRequestTries);
    // Ends the text whatever the request brought.
    mFirmwareText[sizeof mFirmwareText - 1] = 0;
  }
}
