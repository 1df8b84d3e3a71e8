/*
 * Gives callers the waiting functions, each of which adds the calling thread and passes on to the
 * wait core or the serial scheduler.
 */
#include "machine/Wait.h"

#include "SerialScheduler.h"
#include "WaitCore.h"
#include "machine/Thread.h"

namespace machine {

WaitResult wait(std::span<Waitable* const> objects, WaitType type, Ticks deadline, bool alertable) {
  return WaitCore::wait(Thread::current(), objects, type, deadline, alertable);
}

WaitResult wait(Waitable& object, Ticks deadline, bool alertable) {
  Waitable* const objects[] = {&object};
  return wait(objects, WaitType::Any, deadline, alertable);
}

WaitResult sleepUntil(Ticks deadline, bool alertable) {
  // With no objects nothing can signal, so only the deadline or an alert ends the wait.
  return wait({}, WaitType::Any, deadline, alertable);
}

void yield() {
  SerialScheduler::instance().yield(Thread::current());
}

}  // namespace machine
