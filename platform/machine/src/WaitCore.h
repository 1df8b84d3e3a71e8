// Internal: links waits to waitables and satisfies them. A wait whose objects all lie in one shard runs under that
// shard's lock; a wait that spans shards runs under the dispatcher lock, and while it waits, changes to its objects
// take the dispatcher lock too (underObjectLock).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ShardLock.h"
#include "machine/Clock.h"
#include "machine/DispatcherLock.h"
#include "machine/Wait.h"
#include "machine/Waitable.h"

namespace machine {

class Thread;

// One object of one thread's wait: an entry in the object's list of waiters, oldest first.
struct WaitBlock {
  Waitable* object;
  Thread* thread;
  std::uint32_t index;
  WaitBlock* previous;
  WaitBlock* next;
};

class WaitCore {
 public:
  static WaitResult wait(Thread& self, std::span<Waitable* const> objects, WaitType type, Ticks deadline,
                         bool alertable);
  static void satisfyWaiters(const LockScope& held, Waitable& object);
  // Ends thread's active wait with result, makes it runnable and wakes it once held is released.
  static void complete(const LockScope& held, Thread& thread, WaitResult result);
  static void alert(const DispatcherLock& held, Thread& thread, WaitStatus reason);
  // Fatal when threads wait on object.
  static void checkUnwaited(const LockScope& held, const Waitable& object);
  static void wakeCollected(LockScope& scope);

  // Runs change(const LockScope&) under the lock that guards object's state: its shard's, or the dispatcher lock
  // while a wait spanning shards waits on it.
  template <typename Change>
  static auto underObjectLock(const Waitable& object, Change change) {
    {
      ShardLock lock(&object);
      if (!hasSpanningWaiter(object)) {
        return change(static_cast<const LockScope&>(lock));
      }
    }
    DispatcherLock lock;
    return change(static_cast<const LockScope&>(lock));
  }

 private:
  // Whether a wait spanning shards waits on object (such waits link and unlink under the dispatcher lock, so the
  // object's shard lock suffices to ask).
  static bool hasSpanningWaiter(const Waitable& object);
  static bool isValid(std::span<Waitable* const> objects, WaitType type);
  static bool spansShards(std::span<Waitable* const> objects);
  static bool canSatisfy(const Thread& thread, std::span<Waitable* const> objects, WaitType type);
  // Acquires for a satisfiable wait; for a wait for any, `first` is the object that satisfies it.
  static WaitResult grant(Thread& thread, std::span<Waitable* const> objects, WaitType type, std::uint32_t first);
  static std::optional<std::uint32_t> firstSignalled(const Thread& thread, std::span<Waitable* const> objects);
  static void link(WaitBlock& block);
  static void unlink(WaitBlock& block);
};

}  // namespace machine
