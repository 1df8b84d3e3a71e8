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

LONG KernelDeviceLinkAdapter::ioIncrement() {
  return mOwner.ioIncrement();
}

LONG KernelDeviceLinkAdapter::ioDecrement() {
  return mOwner.ioDecrement();
}

bool KernelDeviceLinkAdapter::isRemovalInProgress() const {
  return mOwner.mRemovePending != 0 || mOwner.m_bSurpriseRemovalCalled != 0;
}
