// Reading configuration descriptor sets into a configuration list: the bytes bounded by wTotalLength and by what
// the device returned, the raw patches applied to a copy (only at offsets the copy holds), the set parsed, and the
// per-device edits, the family completion and the descriptor filters applied. Also the device image of a list.
// Passive level, under the device's dispatch lock.
#pragma once

#include "devices/DeviceCapabilities.h"
#include "kernel/ByteReader.h"
#include "kernel/ObjectList.h"
#include "platform/WinTypes.h"
#include "records/HWDeviceInfo.h"

struct DescriptorContext {
  DeviceIdentity identity;
  const DeviceCapabilities& capabilities;
  UCHAR interruptMode;      // the StreamingMode setting is 1
  UCHAR numConfigurations;  // bNumConfigurations of the device descriptor
};

namespace ConfigurationReading {

// Appends the parsed, corrected configuration. False when the reader holds no data, the set does not parse or
// the list is full.
bool readConfiguration(ObjectList& configurations, ByteReader& reader, const DescriptorContext& context);
// Filters over the Type-I formats of every alternate setting of every audio-streaming interface.
void clearFormatsWithChannels(const ObjectList& configurations, ULONG channels);
void clearFormatsWithResolution(const ObjectList& configurations, ULONG bits);
// Zeroes the first discrete rate equal to rate; clears a range format that contains it.
void removeSampleRate(const ObjectList& configurations, ULONG rate);
// One-channel formats become two-channel formats.
void promoteMonoFormats(const ObjectList& configurations);
// Clears the image, then fills it: identity, configuration count (at most 4) and the configurations at those
// list indices.
void describeDevice(HWDeviceInfo& image, const ObjectList& configurations, DeviceIdentity identity,
                    UCHAR numConfigurations);

}  // namespace ConfigurationReading
