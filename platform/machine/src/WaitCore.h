// Internal: links waits to waitables and satisfies them, all under the dispatcher lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "machine/Clock.h"
#include "machine/Wait.h"

namespace machine {

class DispatcherLock;
class Thread;
class Waitable;

// One object of one thread's wait: an entry in the object's list of waiters, oldest first.
struct WaitBlock {
  Waitable* object = nullptr;
  Thread* thread = nullptr;
  std::uint32_t index = 0;
  WaitBlock* previous = nullptr;
  WaitBlock* next = nullptr;
};

class WaitCore {
 public:
  static WaitResult wait(Thread& self, std::span<Waitable* const> objects, WaitType type, Ticks deadline,
                         bool alertable);
  static void satisfyWaiters(const DispatcherLock& held, Waitable& object);
  // Ends thread's active wait with result and makes it runnable.
  static void complete(const DispatcherLock& held, Thread& thread, WaitResult result);
  static void alert(const DispatcherLock& held, Thread& thread, WaitStatus reason);
  // Fatal when threads wait on object.
  static void checkUnwaited(const DispatcherLock& held, const Waitable& object);

 private:
  static bool isValid(std::span<Waitable* const> objects, WaitType type);
  static bool canSatisfy(const Thread& thread, std::span<Waitable* const> objects, WaitType type);
  // Acquires for a satisfiable wait; for a wait for any, `first` is the object that satisfies it.
  static WaitResult grant(Thread& thread, std::span<Waitable* const> objects, WaitType type, std::uint32_t first);
  static std::optional<std::uint32_t> firstSignalled(const Thread& thread, std::span<Waitable* const> objects);
  static void link(WaitBlock& block);
  static void unlink(WaitBlock& block);
};

}  // namespace machine
