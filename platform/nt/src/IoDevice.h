// Internal: the I/O manager's side of a device object.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "nt/DeviceObject.h"
#include "nt/DriverContext.h"
#include "nt/Power.h"

namespace nt::detail {

class IoDevice final : public DEVICE_OBJECT {
 public:
  DriverId mDriver = DriverId::kernel;
  std::atomic<ULONG> mIrpsHeld{0};                                      // IRPs sent to it and not completed past it
  std::atomic<DEVICE_POWER_STATE> mPowerState{PowerDeviceUnspecified};  // as PoSetPowerState last announced it
  // Under deviceStackLock():
  PDEVICE_OBJECT mAttachedTo = nullptr;  // the device directly below
  bool mDeletePending = false;
  std::u16string mInstancePath;  // physical device objects only
};

// The device stacks' links (AttachedDevice, mAttachedTo), the drivers' device lists and the delete marks.
std::mutex& deviceStackLock();

// The device object at device; bug check DRIVER_VERIFIER_IOMANAGER_VIOLATION when it is null or no live device
// object of IoCreateDevice.
IoDevice& ioDevice(PDEVICE_OBJECT device, const char* service, const void* caller);

// The top of the stack above device. Under deviceStackLock().
PDEVICE_OBJECT topOfStack(PDEVICE_OBJECT device);

}  // namespace nt::detail
