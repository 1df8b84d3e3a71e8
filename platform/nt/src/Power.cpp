/*
 * Provides the power calls of the kernel interface, with the device power state kept in the
 * IoDevice behind each device object.
 */
#include "nt/Power.h"

#include "IoDevice.h"
#include "nt/DevicePower.h"

#include "nt/Irp.h"
#include "nt/KernelRules.h"

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return IoCallDriver(DeviceObject, Irp);
}

// Nothing to do: PoCallDriver sends power IRPs straight on and queues none.
VOID PoStartNextPowerIrp(PIRP) {}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "PoSetPowerState", caller);
  nt::detail::IoDevice& device = nt::detail::ioDevice(DeviceObject, "PoSetPowerState", caller);
  POWER_STATE previous{};
  // Another type changes nothing and returns a zeroed state. The exchange stores the new state and
  // fetches the old one in a single step, so concurrent callers each get the state they replaced.
  if (Type == DevicePowerState) {
    previous.DeviceState = device.mPowerState.exchange(State.DeviceState);
  }
  return previous;
}

namespace nt::detail {

DEVICE_POWER_STATE announcedPowerState(PDEVICE_OBJECT device) {
  return ioDevice(device, "nt::detail::announcedPowerState", __builtin_return_address(0)).mPowerState.load();
}

}  // namespace nt::detail
