/*
 * Wraps a platform event handle and turns failed platform calls into Result codes.
 */
#include "vncore/Event.h"

#include "vncore/PlatformLayer.h"
#include "vncore/Wait.h"

namespace Core {

Result Event::create(bool manualReset, bool initiallySet) {
  // Any earlier handle is closed first, so create can be called again.
  close();
  mManualReset = manualReset;
  mHandle = PlatformLayer::createEvent(manualReset, initiallySet);
  return mHandle != nullptr ? Result::Success : Result::Failure;
}

void Event::close() {
  closeHandle(&mHandle);
  clearHandle(&mHandle);
}

Result Event::set() {
  if (mHandle == nullptr || !PlatformLayer::setEvent(mHandle)) {
    return Result::WrongState;
  }
  return Result::Success;
}

Result Event::reset() {
  // An auto-reset event is refused with WrongState.
  if (!mManualReset || mHandle == nullptr || !PlatformLayer::resetEvent(mHandle)) {
    return Result::WrongState;
  }
  return Result::Success;
}

Result Event::wait(LONG timeoutMs) const {
  // Rejects timeouts below NoTimeout before the handle is used.
  if (timeoutMs < NoTimeout) {
    return Result::BadArgument;
  }
  return waitHandle(&mHandle, timeoutMs);
}

}  // namespace Core
