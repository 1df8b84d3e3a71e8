// A kernel device for the engine's tests: a re-entrant dispatch lock (a kernel mutex) that records its holder,
// a descriptor read with a scripted status, a record of the stream-broken handling and an I/O count.
#pragma once

#include <atomic>
#include <string>

#include "engine/KernelDeviceLink.h"
#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "records/DeviceDescriptorRecord.h"

class FakeKernelDevice : public KernelDeviceLink {
 public:
  FakeKernelDevice();

  void dispatchLock(const char* holder) override;
  void dispatchUnlock() override;
  NTSTATUS readDeviceDescriptor(DeviceDescriptorRecord& destination) override;
  void dispatchHandleStreamBroken() override;
  LONG ioIncrement() override { return ++mIoCount; }
  LONG ioDecrement() override { return --mIoCount; }
  bool isRemovalInProgress() const override { return mRemovalInProgress; }

  // Waits (machine time) until the stream-broken handler has run count times; false after the limit.
  bool waitForHandled(int count);

  NTSTATUS mReadStatus = STATUS_SUCCESS;
  std::atomic<int> mReads{0};
  std::atomic<int> mHandled{0};
  std::atomic<int> mLockDepth{0};
  // The holder text of the outermost take while the handler ran.
  std::string mHolderInHandler;
  std::atomic<LONG> mIoCount{0};
  bool mRemovalInProgress = false;

 private:
  KMUTEX mMutex;
  KEVENT mHandledEvent;
  std::string mHolder;
};
