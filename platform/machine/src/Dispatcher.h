// Internal: the machine's scheduling state: the shard locks, clock mode and time, armed deadlines, the machine
// threads and how many of them are runnable. Moves virtual time when no machine thread is runnable and runs the
// clock thread that fires deadlines in real time.
//
// Lock order: shard locks in ascending index (the dispatcher lock takes them all), then the clock lock. The runnable
// count is atomic: a thread whose wait is satisfied is counted runnable by the thread that satisfies it, before that
// one can block, so the count reaches zero only when every machine thread waits.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "machine/Clock.h"
#include "machine/Deadline.h"
#include "machine/DispatcherLock.h"
#include "machine/PiMutex.h"

namespace machine {

class Thread;

struct DeadlineOrder {
  bool operator()(const Deadline* a, const Deadline* b) const;
};

class Dispatcher {
 public:
  // A power of two; at most 32, so that the dispatcher lock (every shard) with a few more stays within what
  // ThreadSanitizer tracks per thread (64 locks).
  static constexpr std::size_t kShards = 32;

  // Never destroyed, so that detached host threads and thread-exit hooks may use it while the host process exits.
  static Dispatcher& instance();

  static std::size_t shardOf(const void* object);
  void lockShard(std::size_t shard) { mShards[shard].mutex.lock(); }
  void unlockShard(std::size_t shard) { mShards[shard].mutex.unlock(); }
  void lockAll();
  void unlockAll();

  ClockMode mode() const { return mMode.load(std::memory_order_acquire); }
  void setMode(const DispatcherLock& held, ClockMode mode);
  // Under any lock or none.
  Ticks now() const;
  // Virtual time: fires the deadlines due up to now + ticks, then stands at now + ticks.
  void advance(const DispatcherLock& held, Ticks ticks);

  // Under a lock that guards the deadline's owner (a wait's shard, or the dispatcher lock).
  void arm(Deadline& deadline, Ticks due);
  bool cancel(Deadline& deadline);

  // A thread joins the machine runnable; it leaves it runnable (it is ending).
  void addThread(const DispatcherLock& held, Thread& thread);
  void removeThread(const DispatcherLock& held, Thread& thread);
  // The calling thread has blocked (its wait is linked and the locks released); when it was the last runnable
  // thread, moves virtual time.
  void threadBlocks();
  // A satisfied wait: its thread is runnable again. Under the lock that satisfied it.
  void threadRuns() { mRunnable.fetch_add(1, std::memory_order_acq_rel); }
  std::int64_t runnable(const DispatcherLock&) const { return mRunnable.load(); }
  std::size_t threadCount(const DispatcherLock&) const { return mThreads.size(); }
  // The clock thread's host scheduling: SCHED_FIFO at priority, or normal for 0; the error, 0 when it was set.
  int setClockThreadFifo(int priority);

 private:
  struct alignas(64) Shard {
    PiMutex mutex;
  };

  Dispatcher();
  void fireUntil(const DispatcherLock& held, Ticks limit);
  // Virtual time: while no machine thread is runnable, jumps to the next deadline and fires it.
  void advanceWhileIdle(const DispatcherLock& held);
  [[noreturn]] void reportDeadlock(const DispatcherLock& held) const;
  Ticks nowLocked() const;
  void runClockThread();

  std::array<Shard, kShards> mShards;
  pthread_t mClockThread{};
  std::atomic<ClockMode> mMode{ClockMode::Real};
  std::atomic<std::int64_t> mRunnable{0};

  // Under the clock lock:
  mutable PiMutex mClockLock;
  std::condition_variable_any mClockWake;
  std::atomic<Ticks> mVirtualNow{0};  // written under the clock lock, read under any lock
  Ticks mRealBase = 0;
  std::chrono::steady_clock::time_point mSteadyBase;
  std::set<Deadline*, DeadlineOrder> mDeadlines;
  std::uint64_t mNextSequence = 0;

  // Under the dispatcher lock:
  std::vector<Thread*> mThreads;
};

}  // namespace machine
