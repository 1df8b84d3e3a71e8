#include "machine/DispatcherLock.h"

#include "Dispatcher.h"
#include "LockDepth.h"
#include "WaitCore.h"
#include "machine/Fatal.h"

namespace machine {

namespace {
// Initial-exec: a plain segment-relative access, no lookup through the shared library's TLS on every lock.
thread_local __attribute__((tls_model("initial-exec"))) bool tHoldsWaitCoreLock = false;
}  // namespace

void enterWaitCoreLock() {
  if (tHoldsWaitCoreLock) {
    fatal("the dispatcher lock is taken twice by one thread (a locking call made while holding it)");
  }
  tHoldsWaitCoreLock = true;
}

void leaveWaitCoreLock() {
  tHoldsWaitCoreLock = false;
}

void LockScope::wakeCollected() {
  WaitCore::wakeCollected(*this);
}

DispatcherLock::DispatcherLock() {
  enterWaitCoreLock();
  Dispatcher::instance().lockAll();
}

DispatcherLock::~DispatcherLock() {
  Dispatcher::instance().unlockAll();
  leaveWaitCoreLock();
  wakeCollected();
}

}  // namespace machine
