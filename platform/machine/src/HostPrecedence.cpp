/*
 * Decides which host threads run under SCHED_FIFO and at what priority. requestHostPrecedence
 * tries the clock thread first and takes its result as the grant for the machine; each thread
 * stores a wanted priority and applies it to itself. With no grant, or in virtual time, the
 * applied priority is 0, normal scheduling. A changed grant reaches a thread when it next runs
 * applyHostStanding.
 */
#include "machine/HostPrecedence.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Dispatcher.h"
#include "machine/Thread.h"

namespace machine {

namespace {

std::atomic<bool> gGranted{false};

std::string refusal(int error) {
  return std::string("real-time precedence refused: the host does not let this process use SCHED_FIFO (") +
         std::strerror(error) + "); every machine thread runs at normal scheduling";
}

}  // namespace

int fifoPriorityOfKernelPriority(int kernelPriority) {
  // With a lowest real-time priority of 16, as the outcome line states, 24 gives 24 - 16 + 10 = 18
  // and 31 gives 25; anything outside the range gives 0.
  return kernelPriority >= kLowestRealTimeKernelPriority && kernelPriority <= 31
             ? kernelPriority - kLowestRealTimeKernelPriority + 10
             : 0;
}

bool hostPrecedenceGranted() {
  return gGranted.load(std::memory_order_acquire);
}

PrecedenceOutcome requestHostPrecedence(bool wanted) {
  Dispatcher& dispatcher = Dispatcher::instance();
  PrecedenceOutcome outcome;
  if (!wanted || dispatcher.mode() != ClockMode::Real) {
    gGranted.store(false, std::memory_order_release);
    dispatcher.setClockThreadFifo(0);
    outcome.line = !wanted ? "real-time precedence off (asked): every machine thread runs at normal scheduling"
                           : "virtual time: no real-time precedence, the machine's own schedule decides";
  } else if (const int error = dispatcher.setClockThreadFifo(kClockFifoPriority); error != 0) {
    gGranted.store(false, std::memory_order_release);
    outcome.line = refusal(error);
  } else {
    gGranted.store(true, std::memory_order_release);
    outcome.granted = true;
    outcome.line =
        "real-time precedence: SCHED_FIFO for the clock (60), DISPATCH_LEVEL threads (50), kernel priorities 16..31 "
        "(10..25: the real-time thread 24 at 18, an ASIO audio thread 31 at 25); every other thread normal";
  }
  return outcome;
}

void Thread::raiseToDispatchStanding() {
  mWantedFifo.store(kDispatchFifoPriority, std::memory_order_relaxed);
  // applyHostStanding acts on pthread_self(), so for another thread only the wish is stored here.
  if (this == &current()) {
    applyHostStanding();
  }
}

int Thread::setKernelPriority(int priority) {
  const int old = mKernelPriority.exchange(priority, std::memory_order_relaxed);
  // A thread raised to dispatch standing keeps it; its kernel priority is recorded without
  // lowering the wish.
  if (mWantedFifo.load(std::memory_order_relaxed) != kDispatchFifoPriority) {
    mWantedFifo.store(fifoPriorityOfKernelPriority(priority), std::memory_order_relaxed);
  }
  if (this == &current()) {
    applyHostStanding();
  }
  return old;
}

void Thread::applyHostStanding() {
  const bool real = hostPrecedenceGranted() && Dispatcher::instance().mode() == ClockMode::Real;
  const int standing = mAtDispatchLevel ? kDispatchFifoPriority : mWantedFifo.load(std::memory_order_relaxed);
  const int wanted = real ? standing : 0;
  if (wanted == mAppliedFifo) {
    return;
  }
  sched_param param{};
  param.sched_priority = wanted;
  if (pthread_setschedparam(pthread_self(), wanted != 0 ? SCHED_FIFO : SCHED_OTHER, &param) == 0) {
    // Recorded only on success, so a refused change is tried again on the next call.
    mAppliedFifo = wanted;
  }
}

int Dispatcher::setClockThreadFifo(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(mClockThread, priority != 0 ? SCHED_FIFO : SCHED_OTHER, &param);
}

}  // namespace machine
