// Kernel builds: the layer's semaphores, events and mutex are dispatcher objects in non-paged pool; a handle is
// the object's address.
#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "nt/KeSemaphore.h"
#include "vncore/KernelWait.h"
#include "vncore/Memory.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Semaphore.h"

namespace Core {
namespace {

constexpr ULONG mutexLevel = 1;

template <typename Object>
Object* allocateObject() {
  return static_cast<Object*>(Core::alloc(sizeof(Object)));
}

}  // namespace

HANDLE PlatformLayer::createSemaphore(LONG initialCount) {
  auto* semaphore = allocateObject<KSEMAPHORE>();
  // A negative count is refused by semaphoreInit; the block is freed and the caller gets null, as
  // when the allocation fails.
  if (semaphore != nullptr && semaphoreInit(semaphore, initialCount) != Result::Success) {
    Core::free(semaphore);
    semaphore = nullptr;
  }
  return semaphore;
}

bool PlatformLayer::releaseSemaphore(HANDLE semaphore) {
  return semaphoreRelease(static_cast<PKSEMAPHORE>(semaphore), 0, FALSE) == Result::Success;
}

HANDLE PlatformLayer::createEvent(bool manualReset, bool initiallySet) {
  auto* event = allocateObject<KEVENT>();
  if (event != nullptr) {
    // A notification event stays signalled until it is reset; a synchronization event releases one
    // waiter and resets itself.
    KeInitializeEvent(event, manualReset ? NotificationEvent : SynchronizationEvent, initiallySet ? TRUE : FALSE);
  }
  return event;
}

bool PlatformLayer::setEvent(HANDLE event) {
  return eventSet(static_cast<PKEVENT>(event)) == Result::Success;
}

bool PlatformLayer::resetEvent(HANDLE event) {
  KeClearEvent(static_cast<PKEVENT>(event));
  return true;
}

HANDLE PlatformLayer::createMutex() {
  auto* mutex = allocateObject<KMUTEX>();
  if (mutex != nullptr) {
    // The mutex starts signalled, so its creator does not own it.
    KeInitializeMutex(mutex, mutexLevel);
  }
  return mutex;
}

bool PlatformLayer::releaseMutex(HANDLE mutex) {
  // The calling thread must own the mutex, because the kernel raises an exception otherwise.
  KeReleaseMutex(static_cast<PKMUTEX>(mutex), FALSE);
  return true;
}

void PlatformLayer::closeHandle(HANDLE handle) {
  // The handle is the pool block itself, with no reference count, so no thread may still wait on
  // it or use it.
  Core::free(handle);
}

Result PlatformLayer::wait(HANDLE handle, LONG timeoutMs) {
  // The qualified name reaches the free function; the bare name would find this member again.
  return Core::wait(handle, timeoutMs);
}

}  // namespace Core
