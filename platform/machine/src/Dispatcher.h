// Internal: the machine's scheduling state behind the dispatcher lock: clock mode and time, armed deadlines, the
// machine threads and how many of them are runnable. Moves virtual time when no machine thread is runnable and
// runs the clock thread that fires deadlines in real time.
#pragma once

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

namespace machine {

class Thread;

struct DeadlineOrder {
  bool operator()(const Deadline* a, const Deadline* b) const;
};

class Dispatcher {
 public:
  // Never destroyed, so that detached host threads and thread-exit hooks may use it while the host process exits.
  static Dispatcher& instance();

  std::mutex& mutex() { return mMutex; }

  ClockMode mode(const DispatcherLock& held) const;
  void setMode(const DispatcherLock& held, ClockMode mode);
  Ticks now(const DispatcherLock& held) const;
  // Virtual time: fires the deadlines due up to now + ticks, then stands at now + ticks.
  void advance(const DispatcherLock& held, Ticks ticks);

  void arm(const DispatcherLock& held, Deadline& deadline, Ticks due);
  bool cancel(const DispatcherLock& held, Deadline& deadline);

  // A thread joins the machine runnable; it leaves it runnable (it is ending).
  void addThread(const DispatcherLock& held, Thread& thread);
  void removeThread(const DispatcherLock& held, Thread& thread);
  // A machine thread blocks in a wait / its wait was satisfied.
  void threadBlocks(const DispatcherLock& held);
  void threadRuns(const DispatcherLock& held);

 private:
  Dispatcher();
  void fireUntil(const DispatcherLock& held, Ticks limit);
  // Virtual time: while no machine thread is runnable, jumps to the next deadline and fires it.
  void advanceWhileIdle(const DispatcherLock& held);
  [[noreturn]] void reportDeadlock(const DispatcherLock& held) const;
  void runClockThread();

  std::mutex mMutex;
  std::condition_variable mClockWake;
  ClockMode mMode = ClockMode::Real;
  Ticks mVirtualNow = 0;
  Ticks mRealBase = 0;
  std::chrono::steady_clock::time_point mSteadyBase;
  std::set<Deadline*, DeadlineOrder> mDeadlines;
  std::uint64_t mNextSequence = 0;
  std::vector<Thread*> mThreads;
  std::size_t mRunnable = 0;
};

}  // namespace machine
