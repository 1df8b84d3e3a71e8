// Core::UserMutex: an unnamed mutex for the module's own threads (kernel builds: a kernel mutex). Its owner may
// take it again and must release it as often. It has no destructor, so that it can live in module-wide state:
// close releases the handle.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/Result.h"
#include "vncore/Wait.h"

namespace Core {

class UserMutex {
 public:
  // Not owned. Closes a mutex already held first; Failure when the platform cannot create one.
  Result create();
  // Waits without time-out; NoHandle without a handle. An abandoned mutex is acquired (Abandoned).
  Result lock();
  // A wait of 0 ms: true when the mutex was acquired, also when it was abandoned (the caller owns it then).
  bool tryLock();
  void unlock();
  void close();

  bool isValid() const { return mHandle != nullptr; }

 private:
  HANDLE mHandle = nullptr;
};

}  // namespace Core
