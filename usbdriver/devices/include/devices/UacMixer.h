// The small mixer of class-compliant devices: named volume and mute controls on their feature units, an input
// selector on a selector unit and a few device switches, described per device into a DeviceControls block and
// applied from a changed block with class requests. Passive level; every request is synchronous.
#pragma once

#include <cstddef>

#include "devices/DeviceIdentity.h"
#include "platform/WinTypes.h"
#include "records/DeviceControls.h"
#include "records/HWDeviceInfo.h"

// Where the mixer's control requests go (the kernel device's deviceRequest); true when the call succeeded.
class UacControlPort {
 public:
  virtual bool request(UCHAR requestType, UCHAR request, USHORT value, USHORT index, void* data, ULONG length) = 0;

 protected:
  ~UacControlPort() = default;
};

namespace UacMixer {

// Each request is repeated until one call succeeds, at most this often.
inline constexpr ULONG kRequestRepeats = 100;

// Zeroes the block, then describes the device's controls with their current values read from the device; a
// device without an entry keeps an all-zero block. The device image, when given, tells the modes of a device
// whose controls depend on its alternates.
void describeDevice(UacControlPort& port, const DeviceIdentity& identity, DeviceControls& block,
                    const HWDeviceInfo* image = nullptr);
// Applies requested over current: requested takes every structure field (counts, modes, units, names, switches
// present, loaded mark) from current, so that only values come from a client, and every index is bounded by
// the driver's own description. changed: some value differs; restart: the stream must start again.
void applyState(UacControlPort& port, const DeviceIdentity& identity, const DeviceControls& current,
                DeviceControls& requested, bool& changed, bool& restart);
// Empty names become "Unknown vendor" and "USB Device"; six devices get names of their own. Both buffers hold
// capacity bytes and stay terminated.
void fixDeviceNames(char* vendor, char* product, std::size_t capacity, const DeviceIdentity& identity);

}  // namespace UacMixer
