// A scope holding a device's named mutex. The mutex counts its holder's nested takes, so a holder that takes it
// again (close -> closeAsio -> stopStreaming) keeps it until its outermost scope ends.
#pragma once

#include "win32/Synchronization.h"

class DeviceMutexLock {
 public:
  explicit DeviceMutexLock(HANDLE mutex) : mMutex(mutex) {
    if (mMutex != nullptr) {
      WaitForSingleObject(mMutex, INFINITE);
    }
  }
  ~DeviceMutexLock() {
    if (mMutex != nullptr) {
      ReleaseMutex(mMutex);
    }
  }
  DeviceMutexLock(const DeviceMutexLock&) = delete;
  DeviceMutexLock& operator=(const DeviceMutexLock&) = delete;

 private:
  HANDLE mMutex;
};
