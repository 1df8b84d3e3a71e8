// The pipe request block: the read and write forms of its URB and their bounds, claims and deferred deletion,
// and a request sent to a lower device that is waited for with a time-out and then cancelled.
#include "engine/PipeRB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "IsocTestSupport.h"
#include "nt/IrpCancel.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "usb/UsbIoctl.h"

namespace {

// Reads longer than this are cut to it, while writes longer than this are refused.
constexpr USHORT kDataBytes = 8192;
const HANDLE kPipe = reinterpret_cast<HANDLE>(0x4400);

class PipeRBTest : public isoctest::DriverPoolTest {
 protected:
  // The owner is the fixture itself, so a block made here must not be sent with
  // Completion::routine, which casts the owner to a Completion.
  PipeRB* make(CCHAR stackSize = 2) { return new (std::nothrow) PipeRB(this, kDataBytes, stackSize); }
};

TEST_F(PipeRBTest, ReadsAreCutToTheDataAreaAndLongerWritesRefused) {
  PipeRB* block = make();
  ASSERT_NE(block->getData(), nullptr);
  struct Case {
    bool read;
    ULONG length;
    bool prepared;
    ULONG transferLength;
    ULONG flags;
  };
  // A read of 100000 is cut to 8192, since a device may send less than was asked for anyway. A
  // write of 8193 is refused, because cutting it would silently drop data. 0xFFFFFFFF covers a
  // length at the very top of its type.
  const Case cases[] = {{true, 100000, true, kDataBytes, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK},
                        {true, 60, true, 60, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK},
                        {false, kDataBytes, true, kDataBytes, 0},
                        {false, kDataBytes + 1, false, 0, 0},
                        {false, 0xFFFFFFFF, false, 0, 0}};
  // One block serves every case without being claimed, so each prepare has to rewrite all the URB
  // fields that the case before it left behind.
  for (const Case& c : cases) {
    PIRP irp = c.read ? block->prepareRead(c.length, kPipe) : block->prepareWrite(c.length, kPipe);
    ASSERT_EQ(irp != nullptr, c.prepared) << c.length;
    if (irp == nullptr) {
      continue;
    }
    const _URB_BULK_OR_INTERRUPT_TRANSFER& urb = block->transfer();
    EXPECT_EQ(urb.Hdr.Function, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    EXPECT_EQ(urb.PipeHandle, kPipe);
    EXPECT_EQ(urb.TransferBufferLength, c.transferLength);
    EXPECT_EQ(urb.TransferFlags, c.flags);
    EXPECT_EQ(urb.TransferBuffer, block->getData());
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    EXPECT_EQ(next->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(next->Parameters.DeviceIoControl.IoControlCode, IOCTL_INTERNAL_USB_SUBMIT_URB);
    // The URB travels by pointer in Argument1, which is where a USB bus driver looks for it under
    // this control code.
    EXPECT_EQ(next->Parameters.Others.Argument1, &block->transfer());
  }
  // Nothing claimed the block, so the mark destroys it at once and the fixture's pool stays
  // balanced.
  block->deleteWhenIdle(1);
}

TEST_F(PipeRBTest, OneClaimAtATimeAndTheLastReleaseDestroysAMarkedBlock) {
  PipeRB* block = make();
  EXPECT_TRUE(block->use(7));
  // The refused second claim must not overwrite the tag of the first, which stays 7.
  EXPECT_FALSE(block->use(8));
  EXPECT_EQ(block->tag(), 7u);
  const nt::PoolUsage claimed = usage();
  block->deleteWhenIdle(1);
  EXPECT_EQ(usage().blocks, claimed.blocks) << "a claimed block lives on";
  EXPECT_FALSE(block->use(9));
  block->unuse();
  EXPECT_EQ(usage().blocks, 0u) << "its release destroyed it";

  PipeRB* idle = make();
  // A release without a claim must not upset the state: the claim that follows still succeeds.
  idle->unuse();
  EXPECT_TRUE(idle->use(1));
  idle->unuse();
  idle->deleteWhenIdle(1);
  EXPECT_EQ(usage().blocks, 0u) << "a free block goes at once";
}

// The release of the last claim and the mark race: exactly one of them destroys the block (asan sees a second).
TEST_F(PipeRBTest, ARaceOfReleaseAndMarkDestroysTheBlockOnce) {
  // Which side comes first is up to the scheduler, so the race is repeated to meet both orders.
  for (int round = 0; round < 200; ++round) {
    PipeRB* block = make();
    ASSERT_TRUE(block->use(0));
    std::thread releaser([this, block] {
      // The new thread enters the fixture's driver scope before the release, which may be the call
      // that frees the block.
      nt::DriverScope scope(mDriver);
      block->unuse();
    });
    block->deleteWhenIdle(1);
    // Either thread may be the one that destroys the block, so the pool is read only after both
    // have finished.
    releaser.join();
    ASSERT_EQ(usage().blocks, 0u) << "round " << round;
  }
}

// The lower device holds each request; a cancellable one completes when cancelled, else the cancel is refused.
struct HeldRequests {
  std::vector<PIRP> held;
  bool cancellable = true;

  // The cancel routine is entered with the cancel spin lock held. It has to be released at the
  // IRQL stored in the IRP before completion, which runs the sender's completion routine.
  static VOID cancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    testkit::complete(irp, STATUS_CANCELLED);
  }

  NTSTATUS hold(PIRP irp) {
    // The IRP has to be marked pending before STATUS_PENDING is returned. Without a cancel
    // routine, a cancel only sets the IRP's Cancel flag and the request stays held.
    IoMarkIrpPending(irp);
    if (cancellable) {
      IoSetCancelRoutine(irp, cancelRoutine);
    }
    held.push_back(irp);
    return STATUS_PENDING;
  }
};

// Owner of the blocks that are really sent: the completion routine gets the block as context and
// finds its way back here through owner().
struct Completion {
  KEVENT done;
  NTSTATUS status = STATUS_PENDING;

  // The order matters. Owner and status are read first because unuse() may destroy a marked block,
  // and the event is set last so that a woken waiter already sees the release.
  // STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from touching the IRP afterwards.
  static NTSTATUS routine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* block = static_cast<PipeRB*>(context);
    auto* self = static_cast<Completion*>(block->owner());
    self->status = irp->IoStatus.Status;
    block->unuse();
    KeSetEvent(&self->done, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
};

NTSTATUS waitMs(KEVENT& event, LONG ms) {
  LARGE_INTEGER timeout;
  // A negative time-out is relative and counts units of 100 ns, so 1000 ms becomes -10000000. Zero
  // only polls the event.
  timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

TEST_F(PipeRBTest, ARequestWaitedForPastItsTimeOutIsCancelledAndReleasedOnce) {
  testkit::DeviceStack stack(1);
  HeldRequests lower;
  stack.setHandler(0, [&](PDEVICE_OBJECT, PIRP irp) { return lower.hold(irp); });
  Completion done;
  KeInitializeEvent(&done.done, NotificationEvent, FALSE);
  auto* block = new (std::nothrow) PipeRB(&done, kDataBytes, stack.top()->StackSize + 1);

  ASSERT_TRUE(block->use(3));
  PIRP irp = block->prepareRead(512, kPipe);
  ASSERT_NE(irp, nullptr);
  // The three TRUE values ask for the routine on success, error and cancel; this test depends on
  // the last.
  IoSetCompletionRoutine(irp, Completion::routine, block, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(stack.top(), irp), STATUS_PENDING);
  EXPECT_EQ(waitMs(done.done, 1000), STATUS_TIMEOUT);
  EXPECT_TRUE(block->isClaimed());
  // The block is still claimed, so the mark only defers its destruction. The cancel completes the
  // request, whose release then frees the block, so the block must not be used after cancel().
  block->deleteWhenIdle(1);
  block->cancel();
  EXPECT_EQ(waitMs(done.done, 1000), STATUS_SUCCESS);
  EXPECT_EQ(done.status, STATUS_CANCELLED);
  EXPECT_EQ(usage().blocks, 0u) << "the completion's release destroyed the marked block";
}

// Above PASSIVE_LEVEL a refused cancel returns at once; the holder still sees the cancel flag.
TEST_F(PipeRBTest, ARefusedCancelAtDispatchLevelDoesNotSleep) {
  testkit::DeviceStack stack(1);
  HeldRequests lower;
  lower.cancellable = false;
  stack.setHandler(0, [&](PDEVICE_OBJECT, PIRP irp) { return lower.hold(irp); });
  Completion done;
  KeInitializeEvent(&done.done, NotificationEvent, FALSE);
  auto* block = new (std::nothrow) PipeRB(&done, kDataBytes, stack.top()->StackSize + 1);

  ASSERT_TRUE(block->use(0));
  std::fill_n(block->getData(), 16, 0x5A);
  PIRP irp = block->prepareWrite(16, kPipe);
  IoSetCompletionRoutine(irp, Completion::routine, block, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(stack.top(), irp), STATUS_PENDING);
  // An unchanged test clock shows that cancel() did not wait, which is forbidden at
  // DISPATCH_LEVEL.
  const ULONGLONG before = testkit::nowMs();
  KIRQL old = PASSIVE_LEVEL;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  block->cancel();
  KeLowerIrql(old);
  EXPECT_EQ(testkit::nowMs(), before);
  ASSERT_EQ(lower.held.size(), 1u);
  EXPECT_TRUE(lower.held.front()->Cancel);
  testkit::complete(lower.held.front(), STATUS_CANCELLED);
  // The completion has already run inside complete(), so a poll with no waiting time finds the
  // event set.
  EXPECT_EQ(waitMs(done.done, 0), STATUS_SUCCESS);
  EXPECT_FALSE(block->isClaimed());
  block->deleteWhenIdle(1);
}

}  // namespace
