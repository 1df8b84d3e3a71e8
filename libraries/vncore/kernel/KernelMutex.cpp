/*
 * A kernel mutex whose blocking lock returns only with ownership, while tryLock polls once.
 */
#include "vncore/KernelMutex.h"

#include "nt/KeWait.h"
#include "vncore/KernelWait.h"

namespace Core {
namespace {

constexpr ULONG mutexLevel = 1;

}  // namespace

void KernelMutex::init() {
  KeInitializeMutex(&mMutex, mutexLevel);
}

void KernelMutex::lock() {
  Result result;
  do {
    result = waitResult(KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, nullptr));
  } while (result != Result::Success && result != Result::Abandoned);
}

bool KernelMutex::tryLock() {
  const Result result = wait(&mMutex, 0);
  return result == Result::Success || result == Result::Abandoned;
}

void KernelMutex::unlock() {
  KeReleaseMutex(&mMutex, FALSE);
}

}  // namespace Core
