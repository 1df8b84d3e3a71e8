/*
 * Validates a request for a device power IRP and passes it to requestDevicePower of the current
 * plug and play manager, whose status becomes the result.
 */
#include "pnp/PowerRequest.h"

#include "nt/KernelRules.h"
#include "pnp/PnpManager.h"

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "PoRequestPowerIrp", __builtin_return_address(0));
  // Irp is not passed on to the manager, so a caller that supplies it gets null back on success
  // too.
  if (Irp != nullptr) {
    *Irp = nullptr;
  }
  const DEVICE_POWER_STATE state = PowerState.DeviceState;
  // Both ends of the enumeration are excluded, so PowerDeviceD0 through PowerDeviceD3 pass.
  if ((MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER) || state <= PowerDeviceUnspecified ||
      state >= PowerDeviceMaximum) {
    return STATUS_INVALID_PARAMETER_2;
  }
  pnp::PnpManager* manager = pnp::PnpManager::current();
  if (manager == nullptr || DeviceObject == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  return manager->requestDevicePower(DeviceObject, MinorFunction, state, CompletionFunction, Context);
}
