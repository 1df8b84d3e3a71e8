/*
 * Holds the kernel device's mutex for a scope: lock records the device and the holder's name, and
 * unlock or the destructor releases it.
 */
#include "frame/KeDispatchLock.h"

#include "frame/VLKernelDevice.h"
#include "nt/Irql.h"
#include "vncore/Trace.h"

KeDispatchLock::~KeDispatchLock() {
  if (mpKernelDevice != nullptr) {
    unlock();
  }
}

void KeDispatchLock::lock(VLKernelDevice* kernelDevice, const char* holder) {
  if (kernelDevice == nullptr) {
    Core::debugPrint("ERROR %s - pKDEV is NULL\n", "KeDispatchLock::lock");
    return;
  }
  if (mpKernelDevice != nullptr) {
    Core::debugPrint("ERROR %s - already locked by:%s, called by:%s\n", "KeDispatchLock::lock", mpszHolder, holder);
    return;
  }
  // A refused call returns without the mutex and only traces the reason, since lock has no result.
  const KIRQL irql = KeGetCurrentIrql();
  if (irql > PASSIVE_LEVEL) {
    Core::debugPrint("ASSERT %s - IRQ Level is:%d caller:%s\n", "KeDispatchLock::lock", static_cast<int>(irql), holder);
    return;
  }
  mpKernelDevice = kernelDevice;
  mpszHolder = holder;
  kernelDevice->mutexAcquire(holder);
}

void KeDispatchLock::unlock() {
  if (mpKernelDevice != nullptr) {
    mpKernelDevice->mutexRelease(mpszHolder);
    // Clearing the pointer keeps the destructor from releasing a second time.
    mpKernelDevice = nullptr;
  }
  mpszHolder = nullptr;
}
