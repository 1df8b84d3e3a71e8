/*
 * Runs a port's leave and arrive steps on a thread of its own. plan() stores the steps under mLock
 * and wakes run(), which moves one out at a time and calls it with the lock released, so a step
 * may itself plan or cancel.
 */
#include "PortReturn.h"

#include <utility>

#include "machine/Fatal.h"
#include "machine/Process.h"
#include "machine/Wait.h"
#include "nt/SystemObjects.h"

namespace usb::detail {

PortReturn::~PortReturn() {
  std::shared_ptr<machine::Thread> thread;
  {
    std::lock_guard lock(mLock);
    mStopping = true;
    mLeave = nullptr;
    mArrive = nullptr;
    thread = mThread;
  }
  if (thread != nullptr) {
    mWake.set();
    // Waits for a step in progress too, so the destructor must not run on this thread.
    machine::wait(*thread, machine::kNoDeadline);
  }
}

void PortReturn::plan(Step leave, machine::Ticks at, Step arrive) {
  {
    std::lock_guard lock(mLock);
    mLeave = std::move(leave);
    mArrive = std::move(arrive);
    mAt = at;
    if (mThread == nullptr) {
      mThread = machine::Thread::start(nt::systemProcess().shared_from_this(), [this] { return run(); });
      if (mThread == nullptr) {
        machine::fatal("the USB port's return thread cannot be started");
      }
    }
  }
  mWake.set();
}

void PortReturn::cancel() {
  std::lock_guard lock(mLock);
  mArrive = nullptr;
  // No wake is needed: the thread wakes at the old time, finds no step and sleeps on.
  mAt = machine::kNoDeadline;
}

std::uint32_t PortReturn::run() {
  for (;;) {
    Step step;
    machine::Ticks until;
    {
      std::lock_guard lock(mLock);
      if (mStopping) {
        return 0;
      }
      if (mLeave) {
        step = std::exchange(mLeave, nullptr);
      } else if (mArrive && machine::Clock::now() >= mAt) {
        step = std::exchange(mArrive, nullptr);
        mAt = machine::kNoDeadline;
      }
      until = mArrive ? mAt : machine::kNoDeadline;
    }
    if (step) {
      step();
      continue;
    }
    machine::wait(mWake, until);
  }
}

}  // namespace usb::detail
