/*
 * Keeps the machine's time, its armed deadlines and the count of runnable threads. In real mode a
 * detached clock thread sleeps until the earliest deadline and fires it; in virtual mode the last
 * thread to block moves time to that deadline itself, repeatedly, until some thread can run.
 * Deadlines expire under the dispatcher lock, while mClockLock covers just the time and the set.
 * Where both are needed, the dispatcher lock comes first.
 */
#include "Dispatcher.h"

#include <algorithm>
#include <bit>
#include <string>
#include <thread>

#include "machine/Fatal.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Waitable.h"

namespace machine {

namespace {

Ticks ticksSince(std::chrono::steady_clock::time_point base) {
  const auto elapsed = std::chrono::steady_clock::now() - base;
  // A tick is 100 nanoseconds.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

Ticks saturatingAdd(Ticks base, Ticks delta) {
  return delta >= kNoDeadline - base ? kNoDeadline : base + delta;
}

}  // namespace

bool DeadlineOrder::operator()(const Deadline* a, const Deadline* b) const {
  if (a->mDue != b->mDue) {
    return a->mDue < b->mDue;
  }
  // Equal due times fire in the order of arming; without the sequence the set would also treat two
  // such deadlines as duplicates.
  return a->mSequence < b->mSequence;
}

Dispatcher& Dispatcher::instance() {
  // Never destroyed, because the detached clock thread uses it until the process ends.
  static Dispatcher* const dispatcher = new Dispatcher();
  return *dispatcher;
}

Dispatcher::Dispatcher() : mSteadyBase(std::chrono::steady_clock::now()) {
  std::thread clock([this] { runClockThread(); });
  mClockThread = clock.native_handle();
  clock.detach();
}

std::size_t Dispatcher::shardOf(const void* object) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  // Drops the low 4 bits, which alignment leaves nearly constant, and takes the top bits of the
  // product: with 16 shards the shift is 60 and the result 0 to 15. kShards must be a power of
  // two.
  return static_cast<std::size_t>(((address >> 4) * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(kShards)));
}

void Dispatcher::lockAll() {
  // Every caller locks in the same order, so two of them cannot deadlock.
  for (Shard& shard : mShards) {
    shard.mutex.lock();
  }
}

void Dispatcher::unlockAll() {
  for (auto shard = mShards.rbegin(); shard != mShards.rend(); ++shard) {
    shard->mutex.unlock();
  }
}

void Dispatcher::setMode(const DispatcherLock& held, ClockMode mode) {
  {
    std::lock_guard clock(mClockLock);
    if (mode == mMode.load()) {
      return;
    }
    // Read under the old mode, so the new one continues from the same time without a jump.
    const Ticks current = nowLocked();
    if (mode == ClockMode::Real) {
      mRealBase = current;
      mSteadyBase = std::chrono::steady_clock::now();
    } else {
      mVirtualNow.store(current);
    }
    mMode.store(mode);
    mClockWake.notify_all();
  }
  // With all threads already blocked, nobody else would start virtual time moving.
  advanceWhileIdle(held);
}

Ticks Dispatcher::now() const {
  if (mode() == ClockMode::Virtual) {
    return mVirtualNow.load(std::memory_order_acquire);
  }
  std::lock_guard clock(mClockLock);
  return nowLocked();
}

Ticks Dispatcher::nowLocked() const {
  return mMode.load() == ClockMode::Virtual ? mVirtualNow.load() : mRealBase + ticksSince(mSteadyBase);
}

void Dispatcher::advance(const DispatcherLock& held, Ticks ticks) {
  if (mode() != ClockMode::Virtual) {
    fatal("Clock::advance needs virtual time");
  }
  if (ticks < 0) {
    fatal("Clock::advance by a negative time");
  }
  const Ticks target = saturatingAdd(now(), ticks);
  fireUntil(held, target);
  std::lock_guard clock(mClockLock);
  // Covers the stretch after the last deadline fired; the maximum keeps time from going back.
  mVirtualNow.store(std::max(mVirtualNow.load(), target));
}

void Dispatcher::arm(Deadline& deadline, Ticks due) {
  std::lock_guard clock(mClockLock);
  if (deadline.mArmed) {
    // Must leave the set before its due time changes, since the set is ordered by it.
    mDeadlines.erase(&deadline);
  }
  deadline.mDue = due;
  deadline.mSequence = mNextSequence++;
  deadline.mArmed = true;
  const auto at = mDeadlines.insert(&deadline).first;
  // The clock thread sleeps until the earliest deadline: only a new earliest one needs it awake.
  if (mMode.load() == ClockMode::Real && at == mDeadlines.begin()) {
    mClockWake.notify_all();
  }
}

bool Dispatcher::cancel(Deadline& deadline) {
  std::lock_guard clock(mClockLock);
  if (!deadline.mArmed) {
    return false;
  }
  mDeadlines.erase(&deadline);
  deadline.mArmed = false;
  return true;
}

void Dispatcher::addThread(const DispatcherLock&, Thread& thread) {
  mThreads.push_back(&thread);
  threadRuns();
}

void Dispatcher::removeThread(const DispatcherLock& held, Thread& thread) {
  mThreads.erase(std::remove(mThreads.begin(), mThreads.end(), &thread), mThreads.end());
  mRunnable.fetch_sub(1, std::memory_order_acq_rel);
  advanceWhileIdle(held);
}

void Dispatcher::threadBlocks() {
  // The previous count was 1, so this was the last runnable thread. Only then is the lock taken,
  // and advanceWhileIdle checks the count again under it.
  if (mRunnable.fetch_sub(1, std::memory_order_acq_rel) == 1 && mode() == ClockMode::Virtual) {
    DispatcherLock lock;
    advanceWhileIdle(lock);
  }
}

// Fires deadlines up to and including limit, earliest first, setting virtual time to each one's
// due time before it expires.
void Dispatcher::fireUntil(const DispatcherLock& held, Ticks limit) {
  for (;;) {
    Deadline* deadline = nullptr;
    {
      std::lock_guard clock(mClockLock);
      if (mDeadlines.empty() || (*mDeadlines.begin())->mDue > limit) {
        return;
      }
      deadline = *mDeadlines.begin();
      mDeadlines.erase(mDeadlines.begin());
      deadline->mArmed = false;
      if (mMode.load() == ClockMode::Virtual) {
        mVirtualNow.store(std::max(mVirtualNow.load(), deadline->mDue));
      }
    }
    // Called without mClockLock, and already disarmed, so expire can arm the deadline again; if
    // the new time is within limit, it fires in this same call.
    deadline->expire(held);
  }
}

void Dispatcher::advanceWhileIdle(const DispatcherLock& held) {
  // Stops as soon as an expiry makes a thread runnable. Without machine threads virtual time
  // stands still.
  while (mode() == ClockMode::Virtual && mRunnable.load(std::memory_order_acquire) == 0 && !mThreads.empty()) {
    Ticks earliest = 0;
    {
      std::lock_guard clock(mClockLock);
      if (mDeadlines.empty()) {
        reportDeadlock(held);
      }
      earliest = (*mDeadlines.begin())->mDue;
    }
    fireUntil(held, earliest);
  }
}

void Dispatcher::reportDeadlock(const DispatcherLock&) const {
  std::string report = "deadlock in virtual time: every machine thread waits and no deadline is armed";
  for (const Thread* thread : mThreads) {
    report +=
        "\n  thread " + std::to_string(thread->id()) + " (process " + std::to_string(thread->process().id()) + ")";
    const auto& objects = thread->mWait.objects;
    if (objects.empty()) {
      report += " sleeps without end";
      continue;
    }
    report += thread->mWait.type == WaitType::All ? " waits for all of:" : " waits for any of:";
    for (const Waitable* object : objects) {
      report += std::string(" ") + object->kind();
    }
  }
  fatal(report);
}

void Dispatcher::runClockThread() {
  for (;;) {
    std::unique_lock clock(mClockLock);
    if (mMode.load() != ClockMode::Real || mDeadlines.empty()) {
      mClockWake.wait(clock);
      continue;
    }
    const Ticks current = nowLocked();
    const Ticks due = (*mDeadlines.begin())->mDue;
    if (due <= current) {
      // Released before the dispatcher lock is taken, to keep the lock order; the mode may change
      // in between, hence the second check.
      clock.unlock();
      DispatcherLock lock;
      if (mode() == ClockMode::Real) {
        fireUntil(lock, now());
      }
      continue;
    }
    // Capped at an hour so that the conversion to nanoseconds cannot overflow for a very distant
    // deadline; the loop then simply waits again.
    const Ticks pause = std::min(due - current, 3600 * kTicksPerSecond);
    mClockWake.wait_for(clock, std::chrono::nanoseconds(pause * 100));
  }
}

}  // namespace machine
