#include "FakeKernelDevice.h"

#include "nt/KeWait.h"
#include "testing/VirtualTime.h"

FakeKernelDevice::FakeKernelDevice() {
  KeInitializeMutex(&mMutex, 0);
  KeInitializeEvent(&mHandledEvent, SynchronizationEvent, FALSE);
}

void FakeKernelDevice::dispatchLock(const char* holder) {
  KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, nullptr);
  if (mLockDepth++ == 0) {
    mHolder = holder;
  }
}

void FakeKernelDevice::dispatchUnlock() {
  if (--mLockDepth == 0) {
    mHolder.clear();
  }
  KeReleaseMutex(&mMutex, FALSE);
}

NTSTATUS FakeKernelDevice::readDeviceDescriptor(DeviceDescriptorRecord& destination) {
  ++mReads;
  destination.clear();
  return mReadStatus;
}

void FakeKernelDevice::dispatchHandleStreamBroken() {
  // The frame's handler takes the same lock again inside.
  dispatchLock("VLKernelDevice::dispatchHandleStreamBroken");
  mHolderInHandler = mHolder;
  dispatchUnlock();
  ++mHandled;
  KeSetEvent(&mHandledEvent, 0, FALSE);
}

bool FakeKernelDevice::waitForHandled(int count) {
  while (mHandled < count) {
    LARGE_INTEGER timeout = testkit::relativeMs(10000);
    if (KeWaitForSingleObject(&mHandledEvent, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
      return false;
    }
  }
  return true;
}
