#include "wdmaudio/ReqSync.h"

#include "nt/DbgPrint.h"
#include "nt/KeWait.h"
#include "nt/NtStatus.h"

void ReqSync::init() {
  KeInitializeMutex(&mMutex, 0);
}

void ReqSync::lock() {
  if (tryLock()) {
    return;
  }
  DbgPrint("ReqSync::lock() is currently locked...");
  KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, nullptr);
  DbgPrint("...got it\n");
}

bool ReqSync::tryLock() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, &zero) == STATUS_SUCCESS;
}

void ReqSync::unlock() {
  KeReleaseMutex(&mMutex, FALSE);
}

void ReqSync::term() {
  DbgPrint("ReqSync::term\n");
}
