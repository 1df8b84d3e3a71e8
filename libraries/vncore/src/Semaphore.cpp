/*
 * Offers platform semaphores in two forms: free functions on a raw handle that the caller manages,
 * and VnSemaphore, which closes its handle in the destructor. Failures come back as Result codes.
 */
#include "vncore/Semaphore.h"

#include "vncore/PlatformLayer.h"
#include "vncore/Wait.h"

namespace Core {

Result createSemaphore(HANDLE* handle, LONG initialCount) {
  if (handle == nullptr || initialCount < 0) {
    return Result::BadArgument;
  }
  *handle = PlatformLayer::createSemaphore(initialCount);
  return *handle != nullptr ? Result::Success : Result::Failure;
}

Result releaseSemaphore(HANDLE handle) {
  if (handle == nullptr) {
    return Result::NoHandle;
  }
  return PlatformLayer::releaseSemaphore(handle) ? Result::Success : Result::Failure;
}

VnSemaphore::VnSemaphore(LONG initialCount) {
  // A constructor has no Result to return, so a negative count or a failed creation shows only in
  // mHandle.
  if (initialCount >= 0) {
    mHandle = PlatformLayer::createSemaphore(initialCount);
  }
}

VnSemaphore::~VnSemaphore() {
  closeHandle(&mHandle);
}

Result VnSemaphore::wait(LONG timeoutMs) const {
  return waitHandle(&mHandle, timeoutMs);
}

}  // namespace Core
