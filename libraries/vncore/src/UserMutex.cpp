/*
 * Wraps a platform mutex handle, where create closes an earlier handle first so that it can be
 * called again.
 */
#include "vncore/UserMutex.h"

#include "vncore/PlatformLayer.h"
#include "vncore/Wait.h"

namespace Core {

Result UserMutex::create() {
  close();
  mHandle = PlatformLayer::createMutex();
  return mHandle != nullptr ? Result::Success : Result::Failure;
}

Result UserMutex::lock() {
  return waitHandle(&mHandle, NoTimeout);
}

bool UserMutex::tryLock() {
  const Result result = waitHandle(&mHandle, 0);
  // An abandoned mutex is still acquired by this wait, so the caller owns it and must unlock it.
  return result == Result::Success || result == Result::Abandoned;
}

void UserMutex::unlock() {
  if (mHandle != nullptr) {
    PlatformLayer::releaseMutex(mHandle);
  }
}

void UserMutex::close() {
  closeHandle(&mHandle);
  clearHandle(&mHandle);
}

}  // namespace Core
