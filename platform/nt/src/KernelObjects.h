// Internal: from a driver's object pointer to the machine object behind it, and back. Every pointer the kernel
// hands out or initialises in driver storage is the address of a machine::KernelObject (its most derived object's
// base, which is at offset 0 of every kernel object class here).
#pragma once

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "machine/Fatal.h"
#include "machine/KernelObject.h"
#include "machine/Waitable.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {

inline PVOID pointerTo(machine::KernelObject& object) {
  return static_cast<PVOID>(&object);
}

// "event", "thread", ... for a waitable; "object" otherwise.
std::string kindOf(const machine::KernelObject& object);
// "an event", "a thread".
std::string withArticle(const std::string& noun);

// The live object at pointer: one that a KeInitializeXxx constructed there and whose storage still holds it, or
// one that the object manager holds (or the calling thread). Bug check DRIVER_VERIFIER_DETECTED_VIOLATION for a
// null pointer and for storage that holds no live object - never initialised, freed, in a stack frame that has
// returned, written over, in a user page - naming the object (kind, when nothing else tells it) and the driver
// whose code left it so.
machine::KernelObject& objectAt(const void* pointer, const char* kind, const char* service, const void* caller);

// The object at pointer as a T; bug check DRIVER_VERIFIER_DETECTED_VIOLATION when it is another kind (kind names T
// in the message).
template <class T>
T& objectAs(const void* pointer, const char* kind, const char* service, const void* caller) {
  machine::KernelObject& object = objectAt(pointer, kind, service, caller);
  T* typed = dynamic_cast<T*>(&object);
  if (typed == nullptr) {
    bugCheck(
        DRIVER_VERIFIER_DETECTED_VIOLATION,
        std::string(service) + " on " + withArticle(kindOf(object)) + " where " + withArticle(kind) + " is expected",
        service, caller, reinterpret_cast<ULONG_PTR>(pointer));
  }
  return *typed;
}

// Records the object just constructed at object for the caller's driver (LiveObjects.h).
void noteConstructed(const machine::KernelObject& object, const void* caller);

// Constructs the kernel object T in the driver's storage (a KEVENT, KTIMER, ...), which needs no destructor call;
// caller is the return address of the KeInitializeXxx.
template <class T, class Storage, class... Arguments>
T& constructIn(Storage* storage, const void* caller, Arguments&&... arguments) {
  static_assert(sizeof(T) <= sizeof(Storage), "the kernel object does not fit its driver storage");
  static_assert(alignof(T) <= alignof(Storage), "the driver storage is aligned too loosely");
  static_assert(std::is_base_of_v<machine::KernelObject, T>);
  T* object = new (static_cast<void*>(storage)) T(std::forward<Arguments>(arguments)...);
  if (pointerTo(*object) != static_cast<void*>(storage)) {
    machine::fatal("a kernel object class does not start with its machine::KernelObject base");
  }
  noteConstructed(*object, caller);
  return *object;
}

}  // namespace nt::detail
