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
  const LONG count = InterlockedDecrement(&mRefCounter);
  const bool remove = mpReleaseHook != nullptr ? mpReleaseHook(this, count) : count <= 0;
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
