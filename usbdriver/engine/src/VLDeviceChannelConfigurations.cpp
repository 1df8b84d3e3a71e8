// The channel-configuration table: the combinations a device family declares valid, with a bandwidth check.
#include "devices/BytesPerSample.h"
#include "devices/DeviceNames.h"
#include "devices/UacMixer.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"

namespace {

constexpr ULONG kSilentResolution = 16;

// A direction without channels has no meaningful resolution; giving it one fixed value lets such
// combinations compare equal.
ULONG resolutionOf(ULONG channels, ULONG resolution) {
  return channels == 0 ? kSilentResolution : resolution;
}

}  // namespace

// For a direction with no channels the caller's resolution is ignored and 16 is looked up, so a
// request for 0 inputs at 24 bits finds the entry stored with 0 inputs at 16.
bool VLDevice::hasChannelConfiguration(ULONG rate, ULONG inChannels, ULONG inResolution, ULONG outChannels,
                                       ULONG outResolution) const {
  const ULONG count = mChannelConfigurationCount < kMaxChannelConfigurations ? mChannelConfigurationCount
                                                                             : kMaxChannelConfigurations;
  for (ULONG k = 0; k < count; ++k) {
    const ChannelConfiguration& entry = mChannelConfigurations[k];
    if (entry.mRate == rate && entry.mInChannels == inChannels && entry.mOutChannels == outChannels &&
        entry.mInResolution == resolutionOf(inChannels, inResolution) &&
        entry.mOutResolution == resolutionOf(outChannels, outResolution)) {
      return true;
    }
  }
  return false;
}

// Returns true only when a new entry was stored. A full table, no channels in either direction, a
// combination already present and an exceeded limit all give false and leave the table unchanged.
bool VLDevice::addChannelConfiguration(ULONG rate, ULONG inChannels, ULONG inResolution, ULONG outChannels,
                                       ULONG outResolution, LONG perDirectionLimit, LONG totalLimit) {
  if (mChannelConfigurationCount >= kMaxChannelConfigurations) {
    return false;
  }
  if (inChannels == 0 && inResolution == 0) {
    inResolution = kSilentResolution;
  }
  if (outChannels == 0 && outResolution == 0) {
    outResolution = kSilentResolution;
  }
  if ((inChannels == 0 && outChannels == 0) ||
      hasChannelConfiguration(rate, inChannels, inResolution, outChannels, outResolution)) {
    return false;
  }
  // Bytes per millisecond, rounded down: 44100 Hz with 2 channels of 3 bytes makes 264600 / 1000 =
  // 264.
  ULONG inBytes = rate * inChannels * bytesPerSampleFromBits(inResolution) / 1000;
  ULONG outBytes = bytesPerSampleFromBits(outResolution) * rate * outChannels / 1000;
  // These devices have a fixed number of bytes added per direction, which counts against the
  // limits below even when that direction has no channels.
  if (isVostrelSpanholt1()) {
    inBytes += 6;
    outBytes += 104;
  } else if (isVostrelSpanholt2()) {
    inBytes += 32;
    outBytes += 32;
  }
  // A limit of 0 switches the check off. A load equal to the limit is still accepted.
  if (perDirectionLimit != 0 &&
      (static_cast<LONG>(inBytes) > perDirectionLimit || static_cast<LONG>(outBytes) > perDirectionLimit)) {
    return false;
  }
  if (totalLimit != 0 && static_cast<LONG>(inBytes + outBytes) > totalLimit) {
    return false;
  }
  mChannelConfigurations[mChannelConfigurationCount++] = {rate, inChannels, inResolution, outChannels,
                                                          outResolution};
  return true;
}

// The index is checked against both the count and the capacity, so a caller can step upwards from
// 0 until it gets null.
const ChannelConfiguration* VLDevice::channelConfigurationAt(ULONG index) const {
  if (index >= mChannelConfigurationCount || index >= kMaxChannelConfigurations) {
    return nullptr;
  }
  return &mChannelConfigurations[index];
}

// Tries every combination for the device at hand and lets addChannelConfiguration sort out what
// does not fit, which is why its result is not looked at. The return value tells whether a device
// info record was obtained, not whether entries were added.
bool VLDevice::buildChannelConfigurations() {
  if (identity().is(DeviceKeys::X05)) {
    if (isHighSpeed() != 0) {
      for (ULONG inputs : {16u, 18u}) {
        for (ULONG rate : {44100u, 48000u, 88200u, 96000u}) {
          addChannelConfiguration(rate, inputs, 24, 8, 24, 0, 0);
        }
      }
    } else {
      for (ULONG rate : {44100u, 48000u}) {
        // Below high speed each direction and their sum are held to 1023 bytes per millisecond;
        // the high-speed entries above pass 0 and go in without a bandwidth check.
        addChannelConfiguration(rate, 2, 24, 2, 24, 1023, 1023);
      }
    }
  }
  if (isVostrelSpanholt1()) {
    for (ULONG inputs = 0; inputs <= 8; inputs += 2) {
      for (ULONG outputs = 0; outputs <= 8; outputs += 2) {
        // The 16-bit pass has to come first. With 0 inputs it stores the entry with the resolution
        // the lookup expects, and the 24-bit pass is then recognised as a duplicate.
        for (ULONG inResolution : {16u, 24u}) {
          for (ULONG outResolution : {16u, 24u}) {
            // The total limit decides many of these. At 2 bytes per sample, 4 inputs and 4 outputs
            // need 390 + 488 = 878 and are kept, while 6 inputs and 4 outputs need 582 + 488 =
            // 1070 and are left out.
            addChannelConfiguration(48000, inputs, inResolution, outputs, outResolution, 1023, 1068);
          }
        }
      }
    }
  }
  if (isVostrelSpanholt2()) {
    UsbConfiguration* first = getConfigDescriptor(0);
    UsbInterface* in = first != nullptr ? first->findInterface(1) : nullptr;
    UsbInterface* out = first != nullptr ? first->findInterface(2) : nullptr;
    mPipes.setInterface(PipeSet::kInSlot, in);
    mPipes.setInterface(PipeSet::kOutSlot, out);
    // The null test sits in the loop condition, so a missing interface gives no entries instead of
    // a failed lookup.
    for (ULONG inputs = 0; in != nullptr && out != nullptr && inputs <= 32; inputs += 2) {
      for (ULONG outputs = 0; outputs <= 32; outputs += 2) {
        // Here the device's own descriptors decide: a pair is offered only if both interfaces have
        // an alternate setting for it, so no byte limits are passed.
        if (in->findAlternateWithFormat(48000, inputs, 32, identity()) != nullptr &&
            out->findAlternateWithFormat(48000, outputs, 32, identity()) != nullptr) {
          addChannelConfiguration(48000, inputs, 32, outputs, 32, 0, 0);
        }
      }
    }
  }
  UacMixer::fixDeviceNames(mManufacturerText, mProductText, kDeviceTextBytes, identity());
  return getDeviceInfoRecord(true) != nullptr;
}
