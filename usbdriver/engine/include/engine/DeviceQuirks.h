// Descriptor completion: per device family, the audio-streaming part of the parsed descriptor model is corrected
// or synthesised so that the rest of the driver sees complete audio-class descriptors. Changes only the model;
// a missing configuration, interface, alternate setting or format ends or skips a step, never fails.
// Passive level, under the device's dispatch lock.
#pragma once

#include "devices/DeviceCapabilities.h"
#include "kernel/ObjectList.h"
#include "platform/WinTypes.h"

class UsbInterface;

namespace DeviceQuirks {

// Applies the first matching family rule (some rules go on to the next) to the configuration list.
// interruptMode: the StreamingMode setting is 1.
void completeDescriptors(const ObjectList& configurations, const DeviceCapabilities& capabilities, UCHAR interruptMode);
// The device is named by a completion rule of its own (beyond the family tests the reader asks first).
bool hasCompletionRule(DeviceIdentity identity);
// Alternate setting n of the interface (nothing when missing): marked streaming, its first format a Type-I
// format (channels, bits) with the rates of mask; with channels2 >= 0 the second format, when it exists, too.
void addFormats(UsbInterface* interface, UCHAR n, UCHAR channels, UCHAR bits, ULONG mask, LONG channels2 = -1,
                LONG bits2 = -1, LONG mask2 = -1);

}  // namespace DeviceQuirks
