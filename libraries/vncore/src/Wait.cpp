/*
 * Waits on, closes and clears handles passed by address, so a null address or null handle ends in
 * an error code or a no-op before PlatformLayer is called.
 */
#include "vncore/Wait.h"

#include "vncore/PlatformLayer.h"

namespace Core {

Result waitHandle(const HANDLE* handle, LONG timeoutMs) {
  if (handle == nullptr) {
    return Result::BadArgument;
  }
  if (*handle == nullptr) {
    return Result::NoHandle;
  }
  // A negative timeout, not just -1, means NoTimeout.
  return PlatformLayer::wait(*handle, timeoutMs < 0 ? NoTimeout : timeoutMs);
}

void closeHandle(const HANDLE* handle) {
  if (handle != nullptr && *handle != nullptr) {
    PlatformLayer::closeHandle(*handle);
  }
}

void clearHandle(HANDLE* handle) {
  if (handle != nullptr) {
    *handle = nullptr;
  }
}

}  // namespace Core
