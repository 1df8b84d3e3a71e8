// The dispatch lock, the I/O count and the state gate of VLKernelDevice.
#include "frame/VLKernelDevice.h"
#include "nt/KeWait.h"
#include "vncore/Trace.h"

namespace {

// A zero timeout makes the wait return at once. A kernel mutex may be taken again by its owner, so
// a nested take succeeds here too.
bool tryTake(KMUTEX& mutex) {
  LARGE_INTEGER noWait;
  noWait.QuadPart = 0;
  return KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &noWait) == STATUS_SUCCESS;
}

}  // namespace

// The count is raised before waiting, so a thread queued for the lock already holds off the stop
// and remove events. The holder's name is stored as a pointer and must outlive the lock.
void VLKernelDevice::mutexAcquire(const char* holder) {
  ioIncrement();
  if (!tryTake(mMutex)) {
    Core::debugPrint("%s (%s) - Mutex appears to be locked by:%s. i'm waiting...\n", "VLKernelDevice::mutexAcquire",
                     holder, lockHolder());
    KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, nullptr);
    Core::debugPrint("%s (%s) - done waiting\n", "VLKernelDevice::mutexAcquire", holder);
  }
  // A nested take by the holder keeps the outer holder's name.
  if (mLockDepth++ == 0) {
    mpszLockedBy.exchange(holder, std::memory_order_acq_rel);
  }
}

void VLKernelDevice::mutexRelease(const char* holder) {
  if (--mLockDepth == 0) {
    const char* lockedBy = lockHolder();
    // Compares pointers, not text.
    if (lockedBy != holder) {
      Core::debugPrint("ALERT %s mMutex.mpszLockedBy(%s) != pszWho(%s)\n", "VLKernelDevice::mutexRelease", lockedBy,
                       holder);
    }
    // Cleared while the mutex is still owned; after the release it could wipe the next holder's
    // name.
    mpszLockedBy.exchange(nullptr, std::memory_order_acq_rel);
  }
  KeReleaseMutex(&mMutex, FALSE);
  ioDecrement();
}

LONG VLKernelDevice::ioIncrement() {
  return mIoCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

LONG VLKernelDevice::ioDecrement() {
  const LONG count = mIoCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The count from onInit remains at 1: a drop from 2 to 1 means no request is left.
  if (count == 1) {
    KeSetEvent(&mStopEvent, 0, FALSE);
  } else if (count == 0) {
    KeSetEvent(&mRemoveEvent, 0, FALSE);
  }
  return count;
}

LONG VLKernelDevice::ioCount() const {
  return mIoCount.load(std::memory_order_acquire);
}

bool VLKernelDevice::canAcceptIoRequests() const {
  return mStarted != 0 && mRemoved == 0 && m_bSurpriseRemovalCalled == 0 && mRemovePending == 0 && mRemoving == 0 &&
         mStopPending == 0;
}
