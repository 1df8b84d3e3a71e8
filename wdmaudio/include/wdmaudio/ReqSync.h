// ReqSync: the adapter's request serialisation. Stream state changes hold it; the per-period exchange only tries it
// and skips the period when it is held. It is an interlocked flag that no thread owns: tarvusb's period callback
// tries it at DISPATCH_LEVEL, possibly on the very processor whose thread holds it, and must find it taken then.
// It does not nest: a holder that needs the serialised work again calls it without taking the lock a second time.
#pragma once

#include "nt/KeEvent.h"
#include "nt/KeTypes.h"

class ReqSync {
 public:
  void init();
  // At PASSIVE_LEVEL: waits without time-out while it is held.
  void lock();
  // Any IRQL up to DISPATCH_LEVEL: true when taken at once.
  bool tryLock();
  // Any IRQL up to DISPATCH_LEVEL; a thread waiting in lock tries again.
  void unlock();
  void term();

 private:
  volatile LONG mHeld = 0;
  volatile LONG mWaiters = 0;
  KEVENT mReleased;  // synchronization event: set by an unlock that finds a waiter
};

// Holds a ReqSync for a scope; null holds nothing.
class ReqSyncLock {
 public:
  explicit ReqSyncLock(ReqSync* sync) : mpSync(sync) {
    if (mpSync != nullptr) {
      mpSync->lock();
    }
  }
  ~ReqSyncLock() {
    if (mpSync != nullptr) {
      mpSync->unlock();
    }
  }
  ReqSyncLock(const ReqSyncLock&) = delete;
  ReqSyncLock& operator=(const ReqSyncLock&) = delete;

 private:
  ReqSync* mpSync;
};
