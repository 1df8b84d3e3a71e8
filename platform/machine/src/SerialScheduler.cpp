/*
 * Lets one machine thread run at a time, in an order that the seed decides. A running thread gives
 * up its turn in passTurn() when it blocks or ends, or in yield(), and passLocked() then draws the
 * next from the threads that admit() has held back. Both paths test mActive again under mLock,
 * because end() may have run since the first look.
 */
#include "SerialScheduler.h"

#include <memory>
#include <thread>

#include "Dispatcher.h"
#include "machine/Clock.h"
#include "machine/Fatal.h"
#include "machine/SerialSchedule.h"
#include "machine/Thread.h"

namespace machine {

SerialScheduler& SerialScheduler::instance() {
  static SerialScheduler* const scheduler = new SerialScheduler();
  return *scheduler;
}

void SerialScheduler::begin(Thread& self, std::uint64_t seed) {
  std::lock_guard lock(mLock);
  mDraws.seed(seed);
  mReady.clear();
  mRunning = &self;
  mActive.store(true, std::memory_order_release);
}

void SerialScheduler::end() {
  std::vector<Thread*> ready;
  {
    std::lock_guard lock(mLock);
    mActive.store(false, std::memory_order_release);
    // Taken out under the lock and woken after it, since no later turn would reach these threads.
    ready.swap(mReady);
    mRunning = nullptr;
  }
  for (Thread* thread : ready) {
    wake(*thread);
  }
}

bool SerialScheduler::admit(Thread& thread) {
  if (!mActive.load(std::memory_order_acquire)) {
    return false;
  }
  std::lock_guard lock(mLock);
  if (!mActive.load(std::memory_order_relaxed)) {
    return false;
  }
  // No thread was ready when the turn was last passed, so this one takes it and the caller wakes
  // it.
  if (mRunning == nullptr) {
    mRunning = &thread;
    return false;
  }
  // Its wake-up is clear: it is new, or blocked in a wait not yet satisfied (clearing would lose a sleeper).
  mReady.push_back(&thread);
  return true;
}

void SerialScheduler::passTurn(Thread& self) {
  if (!mActive.load(std::memory_order_acquire)) {
    return;
  }
  std::unique_lock lock(mLock);
  if (mActive.load(std::memory_order_relaxed) && mRunning == &self) {
    passLocked(lock);
  }
}

void SerialScheduler::yield(Thread& self) {
  std::unique_lock lock(mLock);
  if (!mActive.load(std::memory_order_relaxed) || mRunning != &self) {
    lock.unlock();
    std::this_thread::yield();
    return;
  }
  // Cleared before joining the list, as the draw may pick this very thread; its own post() then
  // ends the await() below.
  self.mWoken.clear();
  mReady.push_back(&self);
  passLocked(lock);
  self.mWoken.await();
}

// Returns with the lock still held if no thread is ready, and released otherwise.
void SerialScheduler::passLocked(std::unique_lock<std::mutex>& lock) {
  if (mReady.empty()) {
    mRunning = nullptr;
    return;
  }
  // With 3 threads ready, a draw of 7 picks 7 % 3 = 1, the second in the list.
  const auto at = static_cast<std::ptrdiff_t>(mDraws() % mReady.size());
  Thread* const next = mReady[static_cast<std::size_t>(at)];
  mReady.erase(mReady.begin() + at);
  mRunning = next;
  lock.unlock();
  wake(*next);
}

void SerialScheduler::wake(Thread& thread) {
  // Keeps the thread alive through post(), as it may run to its end meanwhile.
  const std::shared_ptr<Thread> hold = thread.shared_from_this();
  thread.mWoken.post();
}

ScopedSerialSchedule::ScopedSerialSchedule(std::uint64_t seed) {
  Thread& self = Thread::current();
  if (Clock::mode() != ClockMode::Virtual) {
    fatal("a serial schedule needs virtual time");
  }
  {
    DispatcherLock lock;
    if (Dispatcher::instance().runnable(lock) != 1) {
      fatal("a serial schedule begins while other machine threads are runnable");
    }
  }
  SerialScheduler::instance().begin(self, seed);
}

ScopedSerialSchedule::~ScopedSerialSchedule() {
  SerialScheduler::instance().end();
}

}  // namespace machine
