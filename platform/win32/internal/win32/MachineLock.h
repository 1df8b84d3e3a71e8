// A recursive lock for the platform's own long-held locks (the loader lock, the COM library lock): a thread that
// waits for it waits in the machine's wait core, so virtual time still advances while its owner sleeps.
#pragma once

#include "machine/Mutex.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace win32 {

class MachineLock {
 public:
  void lock() { machine::wait(mMutex, machine::kNoDeadline); }
  void unlock() { mMutex.release(machine::Thread::current()); }

 private:
  machine::Mutex mMutex;
};

}  // namespace win32
