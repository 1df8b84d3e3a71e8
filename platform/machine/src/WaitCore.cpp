#include "WaitCore.h"

#include <array>

#include "Dispatcher.h"
#include "machine/DispatcherLock.h"
#include "machine/Fatal.h"
#include "machine/Thread.h"
#include "machine/Waitable.h"

namespace machine {

WaitResult WaitCore::wait(Thread& self, std::span<Waitable* const> objects, WaitType type, Ticks deadline,
                          bool alertable) {
  if (!isValid(objects, type)) {
    return {WaitStatus::Invalid, 0};
  }
  DispatcherLock lock;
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
  if (deadline <= dispatcher.now(lock)) {
    return {WaitStatus::Timeout, 0};
  }

  std::array<WaitBlock, kMaximumWaitObjects> blocks;
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    blocks[i] = WaitBlock{objects[i], &self, i, nullptr, nullptr};
    link(blocks[i]);
  }
  self.mWait = Thread::WaitState{objects, blocks.data(), type, alertable, true, {WaitStatus::Timeout, 0}};
  if (deadline != kNoDeadline) {
    self.mTimeout.arm(lock, deadline);
  }
  dispatcher.threadBlocks(lock);
  while (self.mWait.active) {
    self.mWake.wait(lock.mGuard);
  }
  return self.mWait.result;
}

void WaitCore::satisfyWaiters(const DispatcherLock& held, Waitable& object) {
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
    complete(held, waiter, grant(waiter, waiter.mWait.objects, waiter.mWait.type, chosen->index));
  }
}

void WaitCore::complete(const DispatcherLock& held, Thread& thread, WaitResult result) {
  Thread::WaitState& state = thread.mWait;
  for (std::size_t i = 0; i < state.objects.size(); ++i) {
    unlink(state.blocks[i]);
  }
  thread.mTimeout.cancel(held);
  state.result = result;
  state.active = false;
  Dispatcher::instance().threadRuns(held);
  thread.mWake.notify_one();
}

void WaitCore::alert(const DispatcherLock& held, Thread& thread, WaitStatus reason) {
  if (thread.mWait.active && thread.mWait.alertable) {
    complete(held, thread, {reason, 0});
  } else {
    thread.mPendingAlert = reason;
  }
}

void WaitCore::checkUnwaited(const DispatcherLock&, const Waitable& object) {
  if (object.mFirstWaiter != nullptr) {
    fatal("a waitable object is destroyed while threads wait on it");
  }
}

bool WaitCore::isValid(std::span<Waitable* const> objects, WaitType type) {
  if (objects.size() > kMaximumWaitObjects || (type == WaitType::All && objects.empty())) {
    return false;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) {
      return false;
    }
    for (std::size_t j = 0; type == WaitType::All && j < i; ++j) {
      if (objects[j] == objects[i]) {
        return false;
      }
    }
  }
  return true;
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

WaitResult WaitCore::grant(Thread& thread, std::span<Waitable* const> objects, WaitType type, std::uint32_t first) {
  if (type == WaitType::Any) {
    const Grant taken = objects[first]->acquire(thread);
    return {taken == Grant::Abandoned ? WaitStatus::Abandoned : WaitStatus::Signalled, first};
  }
  std::optional<std::uint32_t> abandoned;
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
