#include "vncore/Object.h"

#include "platform/Interlocked.h"
#include "vncore/Memory.h"

LONG_PTR Object::onMessage(void*, Core::MessageFunction, void*) {
  return 0;
}

LONG Object::addRef() {
  return InterlockedIncrement(&mRefCounter);
}

LONG Object::release() {
  // The hook is read before the decrement: once the count drops, another holder may delete the object.
  const ReleaseHook hook = mpReleaseHook;
  const LONG count = InterlockedDecrement(&mRefCounter);
  const bool remove = hook != nullptr ? hook(this, count) : count <= 0;
  if (remove) {
    delete this;
  }
  return count;
}

LONG Object::decrementCount() {
  return InterlockedDecrement(&mRefCounter);
}

void* Object::operator new(SIZE_T bytes) noexcept {
  return Core::alloc(bytes);
}

void Object::operator delete(void* memory) {
  Core::free(memory);
}
