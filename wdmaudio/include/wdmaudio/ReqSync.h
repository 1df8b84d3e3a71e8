// ReqSync: the adapter's request serialisation. Stream state changes hold it; the per-period exchange only tries it
// and skips the period when it is held.
#pragma once

#include "nt/KeMutex.h"

class ReqSync {
 public:
  void init();
  // At PASSIVE_LEVEL: waits without time-out when another thread holds it.
  void lock();
  // Any IRQL up to DISPATCH_LEVEL: true when taken at once.
  bool tryLock();
  void unlock();
  void term();

 private:
  KMUTEX mMutex;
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
