/*
 * Blocks threads on waitable objects and decides who gets an object once it is signalled. wait()
 * tries to take the objects at once; failing that, it links one block per object from its own
 * stack and sleeps. A release, timeout or alert then ends in complete(), which unlinks the blocks,
 * stores the result and has the thread woken. All of this happens under a lock covering the
 * objects involved, while the waking itself is left until the lock is released.
 */
#include "WaitCore.h"

#include <array>

#include "Dispatcher.h"
#include "SerialScheduler.h"
#include "machine/Fatal.h"
#include "machine/Thread.h"

namespace machine {

WaitResult WaitCore::wait(Thread& self, std::span<Waitable* const> objects, WaitType type, Ticks deadline,
                          bool alertable) {
  if (!isValid(objects, type)) {
    return {WaitStatus::Invalid, 0};
  }
  const bool spans = spansShards(objects);
  std::optional<ShardLock> shardLock;
  std::optional<DispatcherLock> dispatcherLock;
  // One shard's lock is enough when all objects share it; otherwise the dispatcher lock is needed.
  // A wait on no objects uses the waiting thread's own shard.
  if (spans) {
    dispatcherLock.emplace();
  } else {
    shardLock.emplace(Dispatcher::shardOf(objects.empty() ? static_cast<const void*>(&self) : objects[0]));
  }
  // A pending alert goes before the objects, so none of them is acquired when it ends the wait.
  if (alertable && self.mPendingAlert) {
    const WaitStatus reason = *self.mPendingAlert;
    self.mPendingAlert.reset();
    return {reason, 0};
  }
  if (type == WaitType::Any) {
    if (const auto first = firstSignalled(self, objects)) {
      return grant(self, objects, type, *first);
    }
  } else if (canSatisfy(self, objects, type)) {
    return grant(self, objects, type, 0);
  }
  Dispatcher& dispatcher = Dispatcher::instance();
  // Checked after the objects, so a deadline already past still works as a poll: it takes what is
  // signalled and never blocks.
  if (deadline <= dispatcher.now()) {
    return {WaitStatus::Timeout, 0};
  }

  std::array<WaitBlock, kMaximumWaitObjects> blocks;
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    blocks[i] = WaitBlock{objects[i], &self, i, nullptr, nullptr};
    link(blocks[i]);
  }
  self.mWait = Thread::WaitState{
      objects, blocks.data(), type, alertable, true, spans, deadline != kNoDeadline, {WaitStatus::Timeout, 0}};
  // Still under the lock that the blocks were linked under. Clearing after its release could wipe
  // out a wake-up that had already arrived, and the thread would sleep on.
  self.mWoken.clear();
  if (deadline != kNoDeadline) {
    dispatcher.arm(self.mTimeout, deadline);
  }
  shardLock.reset();
  dispatcherLock.reset();
  dispatcher.threadBlocks();
  // The turn is handed on before sleeping; under a serial schedule no other thread would run
  // otherwise.
  SerialScheduler::instance().passTurn(self);
  self.mWoken.await();
  self.applyHostStanding();
  // Needs no lock: complete() stored the result before the wake-up and unlinked the blocks, which
  // go with this frame.
  return self.mWait.result;
}

void WaitCore::satisfyWaiters(const LockScope& held, Waitable& object) {
  // Starts over after each grant, because acquiring changes the object and completing changes the
  // list. A semaphore released by 2 with three waiters serves the first two, its count going 2, 1,
  // 0, and the third scan finds none ready. Waiters are tried in order of arrival, but one that
  // waits for all its objects is passed over while another is missing.
  for (;;) {
    WaitBlock* chosen = nullptr;
    for (WaitBlock* block = object.mFirstWaiter; block != nullptr; block = block->next) {
      const Thread& waiter = *block->thread;
      const bool ready = waiter.mWait.type == WaitType::Any ? object.isSignalledFor(waiter)
                                                            : canSatisfy(waiter, waiter.mWait.objects, WaitType::All);
      if (ready) {
        chosen = block;
        break;
      }
    }
    if (chosen == nullptr) {
      return;
    }
    Thread& waiter = *chosen->thread;
    // grant() runs first, as an argument, while the waiter's state is still in place.
    complete(held, waiter, grant(waiter, waiter.mWait.objects, waiter.mWait.type, chosen->index));
  }
}

void WaitCore::complete(const LockScope& held, Thread& thread, WaitResult result) {
  Thread::WaitState& state = thread.mWait;
  for (std::size_t i = 0; i < state.objects.size(); ++i) {
    unlink(state.blocks[i]);
  }
  if (state.timed) {
    Dispatcher::instance().cancel(thread.mTimeout);
  }
  state.result = result;
  state.active = false;
  Dispatcher::instance().threadRuns();
  // The scheduler now holds the thread back and will wake it itself, so it must not be collected
  // as well.
  if (SerialScheduler::instance().admit(thread)) {
    return;
  }
  // Keeps the thread alive until wakeCollected() has posted its wake-up.
  thread.mWakeHold = thread.shared_from_this();
  thread.mNextToWake = held.mFirstToWake;
  held.mFirstToWake = &thread;
}

void WaitCore::wakeCollected(LockScope& scope) {
  Thread* thread = scope.mFirstToWake;
  scope.mFirstToWake = nullptr;
  while (thread != nullptr) {
    // Read before post(): once awake, the thread may wait again and be put on another list through
    // the same field.
    Thread* const next = thread->mNextToWake;
    const std::shared_ptr<Thread> hold = std::move(thread->mWakeHold);
    thread->mWoken.post();
    thread = next;
  }
}

void WaitCore::alert(const DispatcherLock& held, Thread& thread, WaitStatus reason) {
  if (thread.mWait.active && thread.mWait.alertable) {
    complete(held, thread, {reason, 0});
  } else {
    // Kept for the next alertable wait; a second alert before then replaces the first.
    thread.mPendingAlert = reason;
  }
}

void WaitCore::checkUnwaited(const LockScope&, const Waitable& object) {
  if (object.mFirstWaiter != nullptr) {
    fatal("a waitable object is destroyed while threads wait on it");
  }
}

// Such a waiter also depends on objects in other shards, which the lock of this object's shard
// does not guard.
bool WaitCore::hasSpanningWaiter(const Waitable& object) {
  for (const WaitBlock* block = object.mFirstWaiter; block != nullptr; block = block->next) {
    if (block->thread->mWait.spans) {
      return true;
    }
  }
  return false;
}

bool WaitCore::isValid(std::span<Waitable* const> objects, WaitType type) {
  if (objects.size() > kMaximumWaitObjects || (type == WaitType::All && objects.empty())) {
    return false;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) {
      return false;
    }
    // Duplicates are refused only for All: a semaphore with count 1 would pass both checks, then
    // be acquired twice and end at -1.
    for (std::size_t j = 0; type == WaitType::All && j < i; ++j) {
      if (objects[j] == objects[i]) {
        return false;
      }
    }
  }
  return true;
}

bool WaitCore::spansShards(std::span<Waitable* const> objects) {
  for (std::size_t i = 1; i < objects.size(); ++i) {
    if (Dispatcher::shardOf(objects[i]) != Dispatcher::shardOf(objects[0])) {
      return true;
    }
  }
  return false;
}

bool WaitCore::canSatisfy(const Thread& thread, std::span<Waitable* const> objects, WaitType type) {
  if (type == WaitType::Any) {
    return firstSignalled(thread, objects).has_value();
  }
  for (const Waitable* object : objects) {
    if (!object->isSignalledFor(thread)) {
      return false;
    }
  }
  return true;
}

// The caller must have found the objects signalled under the lock still held; nothing is checked
// again here.
WaitResult WaitCore::grant(Thread& thread, std::span<Waitable* const> objects, WaitType type, std::uint32_t first) {
  if (type == WaitType::Any) {
    const Grant taken = objects[first]->acquire(thread);
    return {taken == Grant::Abandoned ? WaitStatus::Abandoned : WaitStatus::Signalled, first};
  }
  std::optional<std::uint32_t> abandoned;
  // Each object is acquired even after an abandoned one turns up. If 1 and 2 of three are
  // abandoned, the result names index 1.
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->acquire(thread) == Grant::Abandoned && !abandoned) {
      abandoned = i;
    }
  }
  return abandoned ? WaitResult{WaitStatus::Abandoned, *abandoned} : WaitResult{WaitStatus::Signalled, 0};
}

std::optional<std::uint32_t> WaitCore::firstSignalled(const Thread& thread, std::span<Waitable* const> objects) {
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->isSignalledFor(thread)) {
      return i;
    }
  }
  return std::nullopt;
}

// Added at the tail, which gives satisfyWaiters() its order of arrival.
void WaitCore::link(WaitBlock& block) {
  Waitable& object = *block.object;
  block.previous = object.mLastWaiter;
  block.next = nullptr;
  if (object.mLastWaiter != nullptr) {
    object.mLastWaiter->next = &block;
  } else {
    object.mFirstWaiter = &block;
  }
  object.mLastWaiter = &block;
}

void WaitCore::unlink(WaitBlock& block) {
  Waitable& object = *block.object;
  // A block without a neighbour on one side is at that end of the list, so the object's own
  // pointer moves instead.
  if (block.previous != nullptr) {
    block.previous->next = block.next;
  } else {
    object.mFirstWaiter = block.next;
  }
  if (block.next != nullptr) {
    block.next->previous = block.previous;
  } else {
    object.mLastWaiter = block.previous;
  }
  block.previous = nullptr;
  block.next = nullptr;
}

}  // namespace machine
