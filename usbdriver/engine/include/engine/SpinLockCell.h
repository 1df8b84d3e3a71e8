// An executive spin lock that is initialised with its owner, and a guard that holds it for one scope.
// Usable up to DISPATCH_LEVEL; the guard raises to DISPATCH_LEVEL while held.
#pragma once

#include "nt/SpinLock.h"

class SpinLockCell {
 public:
  SpinLockCell() { KeInitializeSpinLock(&mLock); }
  SpinLockCell(const SpinLockCell&) = delete;
  SpinLockCell& operator=(const SpinLockCell&) = delete;

  PKSPIN_LOCK get() { return &mLock; }

 private:
  KSPIN_LOCK mLock;
};

class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLockCell& cell) : mLock(cell.get()) { KeAcquireSpinLock(mLock, &mOldIrql); }
  ~SpinLockGuard() { KeReleaseSpinLock(mLock, mOldIrql); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  PKSPIN_LOCK mLock;
  KIRQL mOldIrql = PASSIVE_LEVEL;
};
