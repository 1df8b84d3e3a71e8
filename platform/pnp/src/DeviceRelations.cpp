/*
 * Passes word that a device's relations changed on to the current manager; without a manager the
 * call does nothing.
 */
#include "pnp/DeviceRelations.h"

#include "nt/KernelRules.h"
#include "pnp/PnpManager.h"

VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoInvalidateDeviceRelations", __builtin_return_address(0));
  if (pnp::PnpManager* manager = pnp::PnpManager::current()) {
    manager->invalidateRelations(DeviceObject, Type);
  }
}
