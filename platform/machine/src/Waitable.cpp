#include "machine/Waitable.h"

#include "WaitCore.h"
#include "machine/DispatcherLock.h"

namespace machine {

Waitable::~Waitable() {
  DispatcherLock lock;
  WaitCore::checkUnwaited(lock, *this);
}

Grant Waitable::acquire(Thread&) {
  return Grant::Signalled;
}

void Waitable::satisfyWaiters(const DispatcherLock& held) {
  WaitCore::satisfyWaiters(held, *this);
}

}  // namespace machine
