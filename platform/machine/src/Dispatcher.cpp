#include "Dispatcher.h"

#include <algorithm>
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
  return a->mSequence < b->mSequence;
}

Dispatcher& Dispatcher::instance() {
  static Dispatcher* const dispatcher = new Dispatcher();
  return *dispatcher;
}

Dispatcher::Dispatcher() : mSteadyBase(std::chrono::steady_clock::now()) {
  std::thread([this] { runClockThread(); }).detach();
}

ClockMode Dispatcher::mode(const DispatcherLock&) const {
  return mMode;
}

void Dispatcher::setMode(const DispatcherLock& held, ClockMode mode) {
  if (mode == mMode) {
    return;
  }
  const Ticks current = now(held);
  mMode = mode;
  if (mode == ClockMode::Real) {
    mRealBase = current;
    mSteadyBase = std::chrono::steady_clock::now();
  } else {
    mVirtualNow = current;
  }
  mClockWake.notify_all();
  advanceWhileIdle(held);
}

Ticks Dispatcher::now(const DispatcherLock&) const {
  return mMode == ClockMode::Virtual ? mVirtualNow : mRealBase + ticksSince(mSteadyBase);
}

void Dispatcher::advance(const DispatcherLock& held, Ticks ticks) {
  if (mMode != ClockMode::Virtual) {
    fatal("Clock::advance needs virtual time");
  }
  if (ticks < 0) {
    fatal("Clock::advance by a negative time");
  }
  const Ticks target = saturatingAdd(mVirtualNow, ticks);
  fireUntil(held, target);
  mVirtualNow = std::max(mVirtualNow, target);
}

void Dispatcher::arm(const DispatcherLock&, Deadline& deadline, Ticks due) {
  if (deadline.mArmed) {
    mDeadlines.erase(&deadline);
  }
  deadline.mDue = due;
  deadline.mSequence = mNextSequence++;
  deadline.mArmed = true;
  mDeadlines.insert(&deadline);
  if (mMode == ClockMode::Real) {
    mClockWake.notify_all();
  }
}

bool Dispatcher::cancel(const DispatcherLock&, Deadline& deadline) {
  if (!deadline.mArmed) {
    return false;
  }
  mDeadlines.erase(&deadline);
  deadline.mArmed = false;
  return true;
}

void Dispatcher::addThread(const DispatcherLock&, Thread& thread) {
  mThreads.push_back(&thread);
  ++mRunnable;
}

void Dispatcher::removeThread(const DispatcherLock& held, Thread& thread) {
  mThreads.erase(std::remove(mThreads.begin(), mThreads.end(), &thread), mThreads.end());
  --mRunnable;
  advanceWhileIdle(held);
}

void Dispatcher::threadBlocks(const DispatcherLock& held) {
  --mRunnable;
  advanceWhileIdle(held);
}

void Dispatcher::threadRuns(const DispatcherLock&) {
  ++mRunnable;
}

void Dispatcher::fireUntil(const DispatcherLock& held, Ticks limit) {
  while (!mDeadlines.empty()) {
    Deadline* const deadline = *mDeadlines.begin();
    if (deadline->mDue > limit) {
      return;
    }
    mDeadlines.erase(mDeadlines.begin());
    deadline->mArmed = false;
    if (mMode == ClockMode::Virtual) {
      mVirtualNow = std::max(mVirtualNow, deadline->mDue);
    }
    deadline->expire(held);
  }
}

void Dispatcher::advanceWhileIdle(const DispatcherLock& held) {
  if (mMode != ClockMode::Virtual) {
    return;
  }
  while (mRunnable == 0 && !mThreads.empty()) {
    if (mDeadlines.empty()) {
      reportDeadlock(held);
    }
    fireUntil(held, (*mDeadlines.begin())->mDue);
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
  DispatcherLock lock;
  for (;;) {
    if (mMode != ClockMode::Real || mDeadlines.empty()) {
      mClockWake.wait(lock.mGuard);
      continue;
    }
    const Ticks current = now(lock);
    const Ticks due = (*mDeadlines.begin())->mDue;
    if (due <= current) {
      fireUntil(lock, current);
      continue;
    }
    const Ticks pause = std::min(due - current, 3600 * kTicksPerSecond);
    mClockWake.wait_for(lock.mGuard, std::chrono::nanoseconds(pause * 100));
  }
}

}  // namespace machine
