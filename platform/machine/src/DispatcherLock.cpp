#include "machine/DispatcherLock.h"

#include "Dispatcher.h"
#include "machine/Fatal.h"

namespace machine {

namespace {
thread_local bool tHoldsDispatcherLock = false;
}

DispatcherLock::DispatcherLock() {
  if (tHoldsDispatcherLock) {
    fatal("the dispatcher lock is taken twice by one thread (a locking call made while holding it)");
  }
  mGuard = std::unique_lock(Dispatcher::instance().mutex());
  tHoldsDispatcherLock = true;
}

DispatcherLock::~DispatcherLock() {
  tHoldsDispatcherLock = false;
}

}  // namespace machine
