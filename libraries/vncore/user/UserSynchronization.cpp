// User build: semaphores, events, the unnamed mutex and waits on Win32.
#include "vncore/PlatformLayer.h"
#include "vncore/Semaphore.h"
#include "win32/Synchronization.h"

namespace Core {

HANDLE PlatformLayer::createSemaphore(LONG initialCount) {
  return CreateSemaphoreA(nullptr, initialCount, SemaphoreMaximum, nullptr);
}

// Adds one to the count, and fails when that would exceed SemaphoreMaximum.
bool PlatformLayer::releaseSemaphore(HANDLE semaphore) {
  return ReleaseSemaphore(semaphore, 1, nullptr) != FALSE;
}

// A manual-reset event stays set until resetEvent and lets all waiters through; otherwise one
// released waiter resets it.
HANDLE PlatformLayer::createEvent(bool manualReset, bool initiallySet) {
  return CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
}

bool PlatformLayer::setEvent(HANDLE event) {
  return SetEvent(event) != FALSE;
}

bool PlatformLayer::resetEvent(HANDLE event) {
  return ResetEvent(event) != FALSE;
}

// Created without an owner, so even the creating thread has to wait for it first.
HANDLE PlatformLayer::createMutex() {
  return CreateMutexA(nullptr, FALSE, nullptr);
}

// Fails when the calling thread does not own the mutex.
bool PlatformLayer::releaseMutex(HANDLE mutex) {
  return ReleaseMutex(mutex) != FALSE;
}

void PlatformLayer::closeHandle(HANDLE handle) {
  CloseHandle(handle);
}

Result PlatformLayer::wait(HANDLE handle, LONG timeoutMs) {
  // Any negative time waits without end, and 0 only tests the handle and returns at once.
  const DWORD milliseconds = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  switch (WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
      return Result::Success;
    // The caller owns the mutex here as after Success, and must release it.
    case WAIT_ABANDONED:
      return Result::Abandoned;
    case WAIT_TIMEOUT:
      return Result::Timeout;
    default:
      return Result::Failure;
  }
}

}  // namespace Core
