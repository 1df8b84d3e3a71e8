#include "frame/KernelDeviceLinkAdapter.h"

#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"

void KernelDeviceLinkAdapter::dispatchLock(const char* holder) {
  mOwner.mutexAcquire(holder);
}

void KernelDeviceLinkAdapter::dispatchUnlock() {
  mOwner.mutexRelease(mOwner.lockHolder());
}

NTSTATUS KernelDeviceLinkAdapter::readDeviceDescriptor(DeviceDescriptorRecord& destination) {
  return ::readDeviceDescriptor(mOwner.lowerDriver(), destination);
}

void KernelDeviceLinkAdapter::dispatchHandleStreamBroken() {
  mOwner.dispatchHandleStreamBroken();
}

void KernelDeviceLinkAdapter::notifyControlFiles(ULONG, ULONG) {
  // No client file of this driver takes notifications yet: there is nobody to tell.
}
