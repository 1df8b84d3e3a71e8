// Object: the reference-counted base class of the core library. Counts change only by interlocked operations,
// so references may be taken and dropped on any thread; the release hook runs on the thread that dropped one.
#pragma once

#include "platform/WinTypes.h"

namespace Core {

// A function that a message runs; its meaning to a target object is the target's own.
using MessageFunction = LONG_PTR (*)(void* argument);

}  // namespace Core

class Object {
 public:
  // Decides after each release whether the object is deleted: true deletes it.
  using ReleaseHook = bool (*)(Object* object, LONG newCount);

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  virtual LONG userHook1() { return 0; }
  virtual LONG userHook2() { return 0; }
  // Runs a message addressed to this object; 0 unless overridden.
  virtual LONG_PTR onMessage(void* user, Core::MessageFunction function, void* argument);

  // Returns the new count.
  LONG addRef();
  // Returns the new count. With a hook set the hook decides about deletion, else the object is deleted
  // when the count drops to 0 or below.
  LONG release();
  // Returns the new count; never deletes.
  LONG decrementCount();

  LONG refCount() const { return mRefCounter; }
  void setReleaseHook(ReleaseHook hook) { mpReleaseHook = hook; }

  // Objects live in the library's memory (Core::alloc); a failed allocation yields null, no exception.
  static void* operator new(SIZE_T bytes) noexcept;
  static void operator delete(void* memory);

 private:
  volatile LONG mRefCounter = 0;
  ReleaseHook mpReleaseHook = nullptr;
};
