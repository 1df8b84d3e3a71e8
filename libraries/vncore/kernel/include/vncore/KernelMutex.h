// Core::KernelMutex: a kernel mutex (level 1) that its owner may take again and releases once per take. The
// library's global mutex and the device dispatch lock are of this kind. lock and tryLock need IRQL <= APC_LEVEL
// (tryLock also DISPATCH_LEVEL); releasing a mutex the caller does not own is a bug check.
#pragma once

#include "nt/KeMutex.h"
#include "platform/WinTypes.h"

namespace Core {

class KernelMutex {
 public:
  void init();
  // Waits in kernel mode without time-out until the mutex is acquired (an abandoned mutex is acquired too).
  void lock();
  // A zero time-out wait: true when the caller owns the mutex now.
  bool tryLock();
  void unlock();
  // Kernel dispatcher objects need no closing.
  void close() {}

 private:
  KMUTEX mMutex;
};

}  // namespace Core
