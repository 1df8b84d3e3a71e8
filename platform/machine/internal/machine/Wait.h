// The wait core: every blocking primitive of the machine (Win32 waits and Sleep, kernel waits, system threads,
// DPC threads) blocks here, and only here. Because of that the machine knows which of its threads are blocked, and
// the virtual clock advances only when all of them are.
//
// A wait names up to kMaximumWaitObjects waitables and waits for any one or for all of them, until a deadline on
// the machine clock. Satisfying a wait acquires what it waited for atomically: a wait for all takes every object
// at once or none. Waiters on one object are served oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/Clock.h"

namespace machine {

class Waitable;

enum class WaitType { Any, All };

enum class WaitStatus {
  Signalled,  // index: the object that satisfied a wait for any; 0 for a wait for all
  Abandoned,  // index: the abandoned mutex (for all: the first abandoned mutex); the waiter now owns it
  Timeout,    // the deadline passed first (a deadline already passed polls the objects once)
  Alerted,    // an alertable wait ended by Thread::alert(WaitStatus::Alerted)
  UserApc,    // an alertable wait ended by Thread::alert(WaitStatus::UserApc)
  Invalid,    // the request was wrong: too many objects, a null object, a duplicate in a wait for all
};

struct WaitResult {
  WaitStatus status;
  std::uint32_t index;
};

inline constexpr std::size_t kMaximumWaitObjects = 64;

// Blocks the calling thread (adopting it as a machine thread) until the objects satisfy the wait or the machine
// clock reaches deadline (kNoDeadline: never). An alertable wait also ends on an alert; a pending alert ends it at
// once. Never call with the dispatcher lock held.
WaitResult wait(std::span<Waitable* const> objects, WaitType type, Ticks deadline, bool alertable = false);
WaitResult wait(Waitable& object, Ticks deadline, bool alertable = false);

// A wait on no objects: returns Timeout at the deadline (Alerted / UserApc when alertable and alerted).
WaitResult sleepUntil(Ticks deadline, bool alertable = false);

// Gives the processor to another host thread without waiting: the caller stays runnable, so virtual time stands.
// Under a serial schedule (machine/SerialSchedule.h) it passes the turn to a thread drawn among the runnable ones.
void yield();

}  // namespace machine
