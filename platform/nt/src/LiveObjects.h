// Internal: the kernel objects that live in storage a driver provides (events, mutexes, semaphores, timers in its
// pool, its stack or its image), so that a pointer to storage that no longer holds one - freed with its pool
// block, left in a stack frame that has returned, on the stack of a thread that has ended - is told from a live
// object before the object is touched.
#pragma once

#include <string>

#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt::detail {

// Records the object just constructed at object by driver owner; kind names it ("event").
void noteObjectInitialised(const void* object, const char* kind, DriverId owner);

// The storage [start, start + bytes) was freed: the objects in it are gone.
void forgetObjectsFreedIn(const void* start, SIZE_T bytes);

// The calling thread runs in the frame at frame: every object of its stack below it lies in a frame that has
// returned. Cheap when the thread initialised no object on its stack.
void forgetObjectsBelowFrame(const void* frame);

struct ObjectRecord {
  enum class State { live, gone, unknown } state = State::unknown;
  std::string kind;  // as recorded
  DriverId owner = DriverId::kernel;
  std::string end;  // for a gone object: "was freed with its pool block", ...
};

// What is known of the object at object. A record whose storage no longer starts as the object did (written over
// since) is gone too.
ObjectRecord lookUpObject(const void* object);

}  // namespace nt::detail
