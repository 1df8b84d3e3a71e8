// A machine thread: a host thread that the machine schedules against its clock. Threads started through the
// platform (Thread::start, CreateThread, later PsCreateSystemThread) are machine threads from the moment they are
// created; any other host thread becomes one (adopted, in the default process) on its first call of
// Thread::current(), which every wait and every thread service makes. A machine thread counts as runnable unless it
// is blocked in the wait core; virtual time advances only while no machine thread is runnable.
//
// Rule for tests and tools: a host thread that signals machine objects or that machine threads wait for must be a
// machine thread (start it through the platform), and a machine thread must block only in platform waits. A thread
// blocked elsewhere (std::thread::join, a std::mutex) counts as runnable and holds virtual time still.
//
// The thread object is a waitable that is signalled once the thread has ended; closing handles to it does not end
// the thread. A thread that ends while owning mutexes abandons them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/Deadline.h"
#include "machine/Wait.h"
#include "machine/Waitable.h"
#include "machine/WakeSignal.h"

namespace machine {

class Mutex;
class Process;

class Thread final : public Waitable, public std::enable_shared_from_this<Thread> {
 public:
  // The thread's work; its result is the exit code.
  using Body = std::function<std::uint32_t()>;

  // Starts a machine thread in process running body. It is runnable from this call on, so the clock cannot pass it
  // before it first runs; the calling thread is adopted if it was not a machine thread. Returns null when the host
  // cannot start a thread.
  static std::shared_ptr<Thread> start(std::shared_ptr<Process> process, Body body);
  // The calling host thread's machine thread, adopting it on first use. Never call with the dispatcher lock held.
  // A thread-local read with the initial-exec model: no TLS lookup through the shared library.
  static Thread& current();
  // Ends the calling thread with exitCode as if its body had returned (destructors of the frames between run).
  // Fatal on an adopted thread: only threads the platform started can end early.
  [[noreturn]] static void exitCurrent(std::uint32_t exitCode);

  // Machine-wide unique, a multiple of 4, never reused; process and thread ids share one sequence.
  std::uint32_t id() const { return mId; }
  Process& process() const { return *mProcess; }
  // Whether the platform started the thread (false: adopted).
  bool isStarted() const { return !mAdopted; }

  bool hasEnded() const;
  // Waits until the host thread that ran a started thread has let go of it (after the end and the release of its
  // own reference); at once for an adopted thread.
  void awaitHostExit() const;
  // The body's result, or the code given to exitCurrent; 0 while running and for adopted threads.
  std::uint32_t exitCode() const;

  // A priority value recorded for the layers above (Win32: the relative priority THREAD_PRIORITY_*). The machine
  // schedules every runnable thread alike.
  int priority() const { return mPriority.load(std::memory_order_relaxed); }
  void setPriority(int priority) { mPriority.store(priority, std::memory_order_relaxed); }
  // The kernel's priority of the thread (0 .. 31; 8 until KeSetPriorityThread changes it), recorded only.
  int kernelPriority() const { return mKernelPriority.load(std::memory_order_relaxed); }
  // Returns the old one. With real-time precedence (HostPrecedence) 16 .. 31 also choose the host's SCHED_FIFO.
  int setKernelPriority(int priority);
  // The thread runs the machine's DISPATCH_LEVEL work (DPCs, USB completions): with real-time precedence it runs
  // ahead of every other machine thread but the clock.
  void raiseToDispatchStanding();
  // The calling thread, when it is a machine thread, runs at DISPATCH_LEVEL or has come back below it: meanwhile it
  // has the dispatch standing, as no thread preempts such code on Windows.
  static void setCurrentAtDispatchLevel(bool raised);
  // The calling thread (this one) takes the host scheduling its standing asks for now; threads do so at each
  // wake from a blocking wait.
  void applyHostStanding();

  // Ends the thread's alertable wait with reason (WaitStatus::Alerted or WaitStatus::UserApc); when the thread is
  // not in an alertable wait, the reason stays pending and ends its next alertable wait at once (the newest
  // reason wins). The kernel layer builds alerts and APC delivery on this.
  void alert(WaitStatus reason);

  const char* kind() const override { return "thread"; }

 protected:
  bool isSignalledFor(const Thread& waiter) const override;

 private:
  friend class WaitCore;
  friend class Dispatcher;
  friend class Mutex;
  friend class SerialScheduler;
  friend struct AdoptedThread;

  class WaitTimeout final : public Deadline {
   public:
    explicit WaitTimeout(Thread& thread) : mThread(thread) {}

   private:
    void expire(const DispatcherLock& held) override;
    Thread& mThread;
  };

  // The thread's current wait; active from the moment it blocks until the wait is satisfied.
  struct WaitState {
    std::span<Waitable* const> objects;
    WaitBlock* blocks = nullptr;
    WaitType type = WaitType::Any;
    bool alertable = false;
    bool active = false;
    bool spans = false;  // the objects lie in more than one shard: the wait is guarded by the dispatcher lock
    bool timed = false;  // mTimeout is armed for it
    WaitResult result{WaitStatus::Timeout, 0};
  };

  Thread(std::shared_ptr<Process> process, Body body, bool adopted);
  void run();
  // Under the dispatcher lock: marks the end, abandons owned mutexes, wakes the waiters and leaves the machine.
  void finish(std::uint32_t exitCode);

  const std::uint32_t mId;
  const std::shared_ptr<Process> mProcess;
  Body mBody;
  const bool mAdopted;
  std::atomic<int> mPriority{0};
  std::atomic<int> mKernelPriority{8};
  std::atomic<int> mWantedFifo{0};  // the host FIFO priority its standing asks for in real time; 0: normal
  int mAppliedFifo = 0;             // the host thread's own, as last set
  bool mAtDispatchLevel = false;    // the host thread's own
  std::shared_ptr<Thread> mSelf;    // keeps a started thread alive while it runs
  // Set by the host thread once it no longer touches the thread; shared because the thread may be gone by then.
  std::shared_ptr<std::atomic<bool>> mHostExited;

  // Under the dispatcher lock (read under the thread's shard lock):
  bool mEnded = false;
  std::uint32_t mExitCode = 0;
  std::vector<Mutex*> mOwnedMutexes;
  // Under the lock of the current wait:
  WaitState mWait;
  std::optional<WaitStatus> mPendingAlert;
  WaitTimeout mTimeout{*this};
  // Waking after the satisfying lock is released: the satisfier links the thread into its lock's list, holding
  // it alive, then posts mWoken, which the thread awaits.
  Thread* mNextToWake = nullptr;
  std::shared_ptr<Thread> mWakeHold;
  WakeSignal mWoken;
};

}  // namespace machine
