// The named mutex of the user build.
#include "vncore/Mutex.h"

#include "vncore/Wait.h"
#include "win32/Errors.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

Mutex::~Mutex() {
  close();
}

// Refuses an object that already holds a handle and leaves it as it is, whereas open closes the
// old handle first.
bool Mutex::create(const char* name, bool initiallyOwned, bool failIfExists) {
  if (mHandle != nullptr) {
    return false;
  }
  HANDLE handle = CreateMutexA(nullptr, initiallyOwned ? TRUE : FALSE, name);
  // CreateMutexA also succeeds for a name that exists and reports this only in the last error,
  // which must be read before another call changes it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (handle == nullptr) {
    return false;
  }
  if (failIfExists && existed) {
    CloseHandle(handle);
    return false;
  }
  mHandle = handle;
  // Windows ignores the request for initial ownership when the mutex already existed, so the
  // caller owns only a new one and must lock an old one.
  if (initiallyOwned && !existed) {
    takeOwnership();
  }
  return true;
}

bool Mutex::open(const char* name) {
  close();
  mHandle = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  return mHandle != nullptr;
}

Mutex::LockResult Mutex::lock(LONG timeoutMs) {
  if (mHandle == nullptr) {
    return LockFailed;
  }
  // Nested locks are not counted: after lock, lock, unlock the mutex is free.
  if (isOwnedByCaller()) {
    return Locked;
  }
  switch (Core::waitHandle(&mHandle, timeoutMs)) {
    case Core::Result::Success:
    // An abandoned mutex, whose owner ended without releasing it, is still granted to the waiter.
    case Core::Result::Abandoned:
      takeOwnership();
      return Locked;
    case Core::Result::Timeout:
      return LockTimeout;
    default:
      return LockFailed;
  }
}

bool Mutex::tryLock() {
  if (mHandle == nullptr) {
    return false;
  }
  if (isOwnedByCaller()) {
    return true;
  }
  const Core::Result result = Core::waitHandle(&mHandle, 0);
  if (result != Core::Result::Success && result != Core::Result::Abandoned) {
    return false;
  }
  takeOwnership();
  return true;
}

void Mutex::unlock() {
  if (mHandle == nullptr || !isOwnedByCaller()) {
    return;
  }
  // Cleared before the release, so that a thread of this object that takes the mutex next keeps its ownership.
  mOwner.store(0, std::memory_order_relaxed);
  ReleaseMutex(mHandle);
}

void Mutex::close() {
  if (mHandle != nullptr) {
    CloseHandle(mHandle);
    mHandle = nullptr;
  }
  mOwner.store(0, std::memory_order_relaxed);
}

// Relaxed order is enough, since only the calling thread ever stores its own id.
bool Mutex::isOwnedByCaller() const {
  return mOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void Mutex::takeOwnership() {
  mOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}
