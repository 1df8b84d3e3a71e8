// Counting semaphores with the maximum count 0x7FFFFFFF.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/NoCopy.h"
#include "vncore/Result.h"
#include "vncore/Wait.h"

namespace Core {

inline constexpr LONG SemaphoreMaximum = 0x7FFFFFFF;

// BadArgument for a null out pointer or a negative count, Failure when the platform cannot create it.
Result createSemaphore(HANDLE* handle, LONG initialCount);
// Adds one count. NoHandle without a handle, Failure when the platform refuses (the maximum is reached).
Result releaseSemaphore(HANDLE handle);

// A semaphore that owns its handle.
class VnSemaphore : public NoCopy {
 public:
  // Without a handle when the count is negative or creation fails.
  explicit VnSemaphore(LONG initialCount);
  virtual ~VnSemaphore();

  HANDLE handle() const { return mHandle; }
  Result release() { return releaseSemaphore(mHandle); }
  // The rules of Core::waitHandle.
  Result wait(LONG timeoutMs) const;

 private:
  HANDLE mHandle = nullptr;
};

}  // namespace Core
