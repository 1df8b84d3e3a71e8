/*
 * Plays the kernel device for the device object under test: calls are recorded in members, and
 * answers come from values the test sets beforehand, so no USB transfer takes place. Control
 * requests go to the mAnswer callback if there is one, otherwise to a fixed status and data. The
 * dispatch lock is a real mutex with a depth count, and handled stream breaks wake a test waiting
 * in waitForHandled.
 */
#include "FakeKernelDevice.h"

#include "engine/IsocStreamState.h"
#include "engine/VLIsocRB.h"

#include <algorithm>

#include "platform/Interlocked.h"

#include "machine/LogSink.h"
#include "nt/KeWait.h"
#include "testing/VirtualTime.h"

FakeKernelDevice::FakeKernelDevice() {
  mSettings.init();
  KeInitializeMutex(&mMutex, 0);
  KeInitializeEvent(&mHandledEvent, SynchronizationEvent, FALSE);
}

void FakeKernelDevice::prepareDeviceControls() {
  ++mControlPreparations;
  mLogAtControls = machine::LogSink::instance().text();
}

void FakeKernelDevice::dispatchLock(const char* holder) {
  KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, nullptr);
  // The depth changes only while the mutex is owned. A nested lock keeps the name of the outermost
  // holder.
  if (mLockDepth++ == 0) {
    mHolder = holder;
  }
}

void FakeKernelDevice::dispatchUnlock() {
  // The name is cleared before the mutex is released, so the next owner cannot have its own name
  // wiped.
  if (--mLockDepth == 0) {
    mHolder.clear();
  }
  KeReleaseMutex(&mMutex, FALSE);
}

NTSTATUS FakeKernelDevice::readDeviceDescriptor(DeviceDescriptorRecord& destination) {
  ++mReads;
  destination.clear();
  return mReadStatus;
}

void FakeKernelDevice::dispatchHandleStreamBroken() {
  // The frame's handler takes the same lock again inside.
  dispatchLock("VLKernelDevice::dispatchHandleStreamBroken");
  // If the caller already held the lock, this is the caller's name and not the one passed above.
  mHolderInHandler = mHolder;
  dispatchUnlock();
  // Counted before the event is set, so a woken waiter sees the new value.
  ++mHandled;
  KeSetEvent(&mHandledEvent, 0, FALSE);
}

bool FakeKernelDevice::waitForHandled(int count) {
  // A synchronization event keeps one signal at most, so two quick breaks may wake the waiter
  // once. The count decides, and the timeout applies to each wait.
  while (mHandled < count) {
    LARGE_INTEGER timeout = testkit::relativeMs(10000);
    if (KeWaitForSingleObject(&mHandledEvent, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
      return false;
    }
  }
  return true;
}

ULONG FakeKernelDevice::setStreamingModeSetting(ULONG mode) {
  mSettings.clamp();
  // Limits the mode to 1 or 2, so 0 becomes 1 and 5 becomes 2.
  mStreamingMode = mode < 1 ? 1 : (mode > 2 ? 2 : mode);
  return mStreamingMode;
}

NTSTATUS FakeKernelDevice::deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value,
                                         USHORT index, PVOID buffer, ULONG& length, bool, ULONG retries,
                                         bool allowInFailure) {
  Request sent{direction, type, recipient, request, value, index, {}, retries, allowInFailure};
  if (buffer != nullptr) {
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    sent.data.assign(bytes, bytes + length);
  }
  // For an IN request the buffer holds nothing sent by the caller, so its contents are not
  // recorded.
  if (direction != 0) {
    sent.data.clear();
  }
  mRequests.push_back(sent);
  if (mAnswer) {
    std::vector<UCHAR> answer;
    const NTSTATUS status = mAnswer(sent, answer);
    const ULONG offered = length;
    length = 0;
    // With 8 bytes offered and 2 answered, length becomes 2. A failed request leaves it at 0.
    if (NT_SUCCESS(status) && direction != 0) {
      length = std::min<ULONG>(offered, static_cast<ULONG>(answer.size()));
      std::copy_n(answer.begin(), length, static_cast<UCHAR*>(buffer));
    } else if (NT_SUCCESS(status)) {
      length = offered;
    }
    return status;
  }
  if (!NT_SUCCESS(mRequestStatus)) {
    length = 0;
    return mRequestStatus;
  }
  if (direction != 0) {
    length = std::min<ULONG>(length, static_cast<ULONG>(mInAnswer.size()));
    std::copy_n(mInAnswer.begin(), length, static_cast<UCHAR*>(buffer));
  }
  return mRequestStatus;
}

bool FakeKernelDevice::setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC, ULONG rate) {
  if (pipeA == nullptr && pipeB == nullptr && pipeC == nullptr) {
    return false;
  }
  mFrequencies.push_back(rate);
  return true;
}

ULONG FakeKernelDevice::getSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC) {
  if (pipeA == nullptr && pipeB == nullptr && pipeC == nullptr) {
    return 0;
  }
  ++mFrequencyReads;
  // Reads back the last rate set, or 0 before any was set.
  return mFrequencies.empty() ? 0 : mFrequencies.back();
}

bool FakeKernelDevice::setPipeTransferSize(UsbEndpoint* pipe, ULONG size) {
  if (pipe != nullptr) {
    mTransferSizes.push_back(size);
  }
  return true;
}

bool FakeKernelDevice::postToMainThread(LONG_PTR (*)(void*), void*) {
  ++mPosts;
  return mPostSucceeds;
}

bool FakeKernelDevice::queueWork(UCHAR command, const char*) {
  mCommands.push_back(command);
  return true;
}

bool FakeKernelDevice::submitIsoc(VLIsocRB& block, IsocRoutine, volatile LONG* outstanding) {
  mSubmittedFrames.push_back(block.startFrame());
  if (mHoldSubmitted) {
    // A held block counts as outstanding, as it would in flight.
    InterlockedIncrement(outstanding);
    mHeldBlocks.push_back(&block);
    return true;
  }
  block.unuse();
  return false;
}
