/*
 * Links device objects into stacks through two pointers that mirror each other: AttachedDevice
 * leads up and mAttachedTo leads down. Each routine checks the IRQL and its device arguments
 * first, then works on the links under deviceStackLock(), so no other holder of the lock sees half
 * a link.
 */
#include "IoDevice.h"
#include "nt/DeviceObject.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoAttachDeviceToDeviceStack", caller);
  nt::detail::IoDevice& source = nt::detail::ioDevice(SourceDevice, "IoAttachDeviceToDeviceStack", caller);
  nt::detail::ioDevice(TargetDevice, "IoAttachDeviceToDeviceStack", caller);
  std::lock_guard guard(nt::detail::deviceStackLock());
  PDEVICE_OBJECT top = nt::detail::topOfStack(TargetDevice);
  // A top device marked for deletion takes nothing above it: the caller gets null and no link has
  // changed.
  if (static_cast<nt::detail::IoDevice*>(top)->mDeletePending) {
    return nullptr;
  }
  top->AttachedDevice = SourceDevice;
  source.mAttachedTo = top;
  // One more than the device below: over a top with StackSize 2, the source gets 3.
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoDetachDevice", caller);
  nt::detail::ioDevice(TargetDevice, "IoDetachDevice", caller);
  std::lock_guard guard(nt::detail::deviceStackLock());
  if (TargetDevice->AttachedDevice != nullptr) {
    static_cast<nt::detail::IoDevice*>(TargetDevice->AttachedDevice)->mAttachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
  }
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoGetAttachedDeviceReference", caller);
  nt::detail::ioDevice(DeviceObject, "IoGetAttachedDeviceReference", caller);
  std::lock_guard guard(nt::detail::deviceStackLock());
  PDEVICE_OBJECT top = nt::detail::topOfStack(DeviceObject);
  // Referenced while the lock is still held, so top cannot be detached or covered between the
  // search and the reference.
  ObReferenceObject(top);
  return top;
}
