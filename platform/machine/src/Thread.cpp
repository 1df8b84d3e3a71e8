/*
 * Runs machine threads on host threads and makes their end something others can wait for. start()
 * registers a thread with the dispatcher and launches a detached host thread, whose run() awaits
 * the first wake-up, calls the body and ends in finish(). A host thread that the machine did not
 * start is adopted by its first call of current() and finished by a thread-local destructor.
 */
#include "machine/Thread.h"

#include <string>
#include <system_error>
#include <thread>

#include "ClientIds.h"
#include "Dispatcher.h"
#include "SerialScheduler.h"
#include "ShardLock.h"
#include "WaitCore.h"
#include "machine/DispatcherLock.h"
#include "machine/Fatal.h"
#include "machine/HostPrecedence.h"
#include "machine/Mutex.h"
#include "machine/Process.h"

namespace machine {

namespace {

thread_local __attribute__((tls_model("initial-exec"))) Thread* tCurrent = nullptr;

// Thrown by exitCurrent, caught where the thread's body was called.
struct ThreadExit {
  std::uint32_t code;
};

}  // namespace

// Ends an adopted thread's machine life with its host thread.
struct AdoptedThread {
  std::shared_ptr<Thread> thread;
  ~AdoptedThread() {
    if (thread) {
      thread->finish(0);
      tCurrent = nullptr;
    }
  }
};

namespace {
thread_local AdoptedThread tAdopted;
}

Thread::Thread(std::shared_ptr<Process> process, Body body, bool adopted)
    : mId(nextClientId()), mProcess(std::move(process)), mBody(std::move(body)), mAdopted(adopted) {}

std::shared_ptr<Thread> Thread::start(std::shared_ptr<Process> process, Body body) {
  current();  // the creator takes part in the machine from now on, so the clock cannot pass it
  std::shared_ptr<Thread> thread(new Thread(std::move(process), std::move(body), false));
  {
    DispatcherLock lock;
    Dispatcher::instance().addThread(lock, *thread);
  }
  // The wake-up may be posted before the host thread exists; run() awaits it only later.
  if (!SerialScheduler::instance().admit(*thread)) {
    thread->mWoken.post();
  }
  // The thread owns itself while it runs, so the creator may drop the returned pointer.
  thread->mSelf = thread;
  thread->mHostExited = std::make_shared<std::atomic<bool>>(false);
  try {
    // The flag is captured as its own shared pointer, because the Thread may be destroyed by the
    // time run() returns.
    std::thread([started = thread.get(), exited = thread->mHostExited] {
      started->run();
      exited->store(true);
      exited->notify_all();
    }).detach();
  } catch (const std::system_error&) {
    thread->mSelf.reset();
    // No host thread will set the flag now, so it is set here.
    thread->mHostExited->store(true);
    thread->finish(0);
    return nullptr;
  }
  return thread;
}

Thread& Thread::current() {
  if (tCurrent != nullptr) {
    return *tCurrent;
  }
  std::shared_ptr<Thread> thread(new Thread(Process::defaultProcess(), {}, true));
  {
    DispatcherLock lock;
    Dispatcher::instance().addThread(lock, *thread);
  }
  tAdopted.thread = thread;
  tCurrent = thread.get();
  return *tCurrent;
}

void Thread::setCurrentAtDispatchLevel(bool raised) {
  Thread* const thread = tCurrent;
  if (thread == nullptr) {
    return;
  }
  thread->mAtDispatchLevel = raised;
  if (hostPrecedenceGranted() || thread->mAppliedFifo != 0) {
    thread->applyHostStanding();
  }
}

void Thread::exitCurrent(std::uint32_t exitCode) {
  const Thread& self = current();
  // An adopted thread has no run() below it on the stack to catch the ThreadExit.
  if (self.mAdopted) {
    fatal("thread " + std::to_string(self.id()) + " ends early, but the machine did not start it");
  }
  throw ThreadExit{exitCode};
}

void Thread::awaitHostExit() const {
  if (mHostExited) {
    mHostExited->wait(false);
  }
}

bool Thread::hasEnded() const {
  ShardLock lock(this);
  return mEnded;
}

std::uint32_t Thread::exitCode() const {
  ShardLock lock(this);
  return mExitCode;
}

void Thread::alert(WaitStatus reason) {
  DispatcherLock lock;
  WaitCore::alert(lock, *this, reason);
}

bool Thread::isSignalledFor(const Thread&) const {
  return mEnded;
}

void Thread::WaitTimeout::expire(const DispatcherLock& held) {
  // The wait may have been completed already; a second completion would unlink blocks that lived
  // on the waiter's stack.
  if (!mThread.mWait.active) {
    return;
  }
  WaitCore::complete(held, mThread, {WaitStatus::Timeout, 0});
}

void Thread::run() {
  tCurrent = this;
  mWoken.await();
  applyHostStanding();
  std::uint32_t exitCode = 0;
  try {
    exitCode = mBody();
  } catch (const ThreadExit& exit) {
    exitCode = exit.code;
  }
  mBody = nullptr;
  finish(exitCode);
  tCurrent = nullptr;
  // Moved to a local so that the object outlives the last use of its members; it may be destroyed
  // on return.
  const std::shared_ptr<Thread> last = std::move(mSelf);
}

void Thread::finish(std::uint32_t exitCode) {
  {
    DispatcherLock lock;
    // Set before satisfyWaiters(), which asks isSignalledFor() and would otherwise find the thread
    // still running.
    mEnded = true;
    mExitCode = exitCode;
    // Ends only because abandon() takes the mutex off this list.
    while (!mOwnedMutexes.empty()) {
      mOwnedMutexes.back()->abandon(lock);
    }
    satisfyWaiters(lock);
    Dispatcher::instance().removeThread(lock, *this);
  }
  // Comes after the waiters were completed, so that under a serial schedule they are already among
  // the threads the turn can go to.
  SerialScheduler::instance().passTurn(*this);
}

}  // namespace machine
