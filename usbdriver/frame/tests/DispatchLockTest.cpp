/*
 * Checks how KeDispatchLock takes and gives back the kernel device's dispatch lock, seen through
 * the holder name, the io count and the log. A held or awaited lock adds one to the count, so the
 * tests read a base first and expect it again once the locks are gone. Contention is played by two
 * system threads that two events keep in order. The last test moves the count by hand and then
 * shows it deciding a stop query.
 */
#include <gtest/gtest.h>

#include "KernelDeviceFixture.h"
#include "frame/KeDispatchLock.h"
#include "machine/Event.h"
#include "machine/Wait.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeTime.h"
#include "nt/KeWait.h"
#include "testing/SystemThread.h"

namespace frametest {
namespace {

using DispatchLockTest = KernelDeviceTest;

void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// One thread may take the lock again while holding it. The first name stays the recorded holder
// until the outer lock goes, while the count follows every take: base + 2 inside, base + 1 after
// the inner release.
TEST_F(DispatchLockTest, NestedTakeKeepsTheOuterHolderAndLogsNoAlert) {
  VLKernelDevice& device = kernelDevice();
  const LONG base = device.ioCount();
  {
    KeDispatchLock outer(&device, "KernelThreadBank::threadedHandleStreamBroken");
    {
      KeDispatchLock inner(&device, "VLKernelDevice::dispatchHandleStreamBroken");
      EXPECT_STREQ(device.lockHolder(), "KernelThreadBank::threadedHandleStreamBroken");
      EXPECT_EQ(device.ioCount(), base + 2);
    }
    EXPECT_STREQ(device.lockHolder(), "KernelThreadBank::threadedHandleStreamBroken");
    EXPECT_EQ(device.ioCount(), base + 1);
  }
  EXPECT_EQ(device.lockHolder(), nullptr);
  EXPECT_EQ(device.ioCount(), base);
  EXPECT_FALSE(logged("ALERT"));
  EXPECT_FALSE(logged("i'm waiting"));
}

TEST_F(DispatchLockTest, ReleaseByAnotherNameLogsAndStillReleases) {
  VLKernelDevice& device = kernelDevice();
  static const char kHolder[] = "Dispatch_IOCTL";
  static const char kOther[] = "somebody else";
  device.mutexAcquire(kHolder);
  device.mutexRelease(kOther);
  EXPECT_TRUE(
      logged("ALERT VLKernelDevice::mutexRelease mMutex.mpszLockedBy(Dispatch_IOCTL) != pszWho(somebody else)"));
  // The empty holder proves the release; the take below would also succeed as a nested one on this
  // thread.
  EXPECT_EQ(device.lockHolder(), nullptr);
  KeDispatchLock again(&device, "again");
  EXPECT_TRUE(again.isLocked());
}

TEST_F(DispatchLockTest, RefusedTakesOnlyLog) {
  KeDispatchLock nullDevice(nullptr, "nobody");
  EXPECT_FALSE(nullDevice.isLocked());
  EXPECT_TRUE(logged("ERROR KeDispatchLock::lock - pKDEV is NULL"));

  KeDispatchLock twice(&kernelDevice(), "first");
  twice.lock(&kernelDevice(), "second");
  EXPECT_TRUE(logged("ERROR KeDispatchLock::lock - already locked by:first, called by:second"));
  // The refused second take left the first hold as it was, so a single unlock frees the device.
  twice.unlock();
  EXPECT_EQ(kernelDevice().lockHolder(), nullptr);

  const LONG base = kernelDevice().ioCount();
  KIRQL old;
  // DISPATCH_LEVEL is the 2 in the expected log line. A thread at that level must not block, so
  // the take is refused and leaves the count alone.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  {
    KeDispatchLock raised(&kernelDevice(), "at dispatch");
    EXPECT_FALSE(raised.isLocked());
  }
  KeLowerIrql(old);
  EXPECT_TRUE(logged("ASSERT KeDispatchLock::lock - IRQ Level is:2 caller:at dispatch"));
  EXPECT_EQ(kernelDevice().ioCount(), base);
}

TEST_F(DispatchLockTest, SecondCallerWaitsNamingTheHolderAndCountsWhileItWaits) {
  VLKernelDevice& device = kernelDevice();
  const LONG base = device.ioCount();
  machine::Event held{machine::Event::Reset::Manual, false};
  machine::Event letGo{machine::Event::Reset::Manual, false};
  testkit::SystemThread holder([&] {
    KeDispatchLock lock(&device, "Dispatch_IOCTL");
    held.set();
    machine::wait(letGo, machine::kNoDeadline);
  });
  // The waiter may start only once the holder owns the lock, otherwise it could get in first and
  // never wait.
  machine::wait(held, machine::kNoDeadline);
  NTSTATUS second = STATUS_PENDING;
  testkit::SystemThread waiter([&] { second = send(mFdo, IRP_MJ_DEVICE_CONTROL); });
  sleepMs(10);
  EXPECT_TRUE(
      logged("VLKernelDevice::mutexAcquire (Dispatch_IOCTL) - Mutex appears to be locked by:Dispatch_IOCTL. "
             "i'm waiting..."));
  // One for the holder and one for the waiter, which is counted before it owns the lock.
  EXPECT_EQ(device.ioCount(), base + 2);
  EXPECT_EQ(second, STATUS_PENDING);
  letGo.set();
  // Both threads use this function's locals by reference, so they must end before it returns.
  holder.join();
  waiter.join();
  EXPECT_TRUE(logged("VLKernelDevice::mutexAcquire (Dispatch_IOCTL) - done waiting"));
  EXPECT_EQ(second, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(device.ioCount(), base);
}

TEST_F(DispatchLockTest, CountFallingToOneSetsTheStopEvent) {
  VLKernelDevice& device = kernelDevice();
  ASSERT_EQ(device.ioCount(), 1);
  EXPECT_EQ(KeReadStateEvent(&device.stopEvent()), 0) << "the count has not fallen yet";
  // The count goes 1 to 2 here, to 3 under the lock and back to 2 at its release; only the fall to
  // 1 below sets the event.
  device.ioIncrement();
  {
    KeDispatchLock lock(&device, "Dispatch_Close");
    EXPECT_EQ(device.ioCount(), 3);
  }
  EXPECT_EQ(KeReadStateEvent(&device.stopEvent()), 0) << "the lock's release left the count at 2";
  EXPECT_EQ(device.ioDecrement(), 1);
  EXPECT_NE(KeReadStateEvent(&device.stopEvent()), 0) << "the count fell to 1";
  EXPECT_EQ(sendPnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  // A started device refuses a stop query: base, lock and the query itself are 3, above the limit of 2.
  EXPECT_EQ(sendPnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);
  // A remove query on the started device goes through and closes the device to new requests until cancelled.
  EXPECT_EQ(sendPnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_FALSE(device.canAcceptIoRequests());
  EXPECT_EQ(sendPnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(device.canAcceptIoRequests());
}

}  // namespace
}  // namespace frametest
