/*
 * Checks what IoCancelIrp does to a request that a driver holds pending: with a cancel routine
 * set, with none, and with one taken back before the cancel. The handler pends the request and
 * keeps it in mHeld, and either the cancel routine or the test completes it later. The cancel
 * routine is a static function without a context argument, so it reaches the fixture through
 * sCurrent, which keepPending must set before a request is sent.
 */
#include "nt/IrpCancel.h"

#include <gtest/gtest.h>

#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "testing/DeviceStack.h"
#include "testing/OriginatorIrp.h"
#include "testing/VirtualTime.h"

namespace {

using testkit::DeviceStack;
using testkit::OriginatorIrp;

// The device keeps every request pending, with or without a cancel routine.
class IrpCancel : public testkit::VirtualTimeTest {
 protected:
  struct CancelRun {
    KIRQL irql = PASSIVE_LEVEL;
    nt::DriverId driver = nt::DriverId::kernel;
    PDEVICE_OBJECT device = nullptr;
    BOOLEAN cancel = FALSE;
    int runs = 0;
  };

  static IrpCancel* sCurrent;

  static VOID onCancel(PDEVICE_OBJECT device, PIRP irp) {
    CancelRun& run = sCurrent->mCancelRun;
    // Recorded before the release below lowers the IRQL. The braces read run.runs before the
    // assignment replaces it, so the first run turns 0 into 1.
    run = {KeGetCurrentIrql(), nt::currentDriver(), device, irp->Cancel, run.runs + 1};
    // A cancel routine is entered with the cancel spin lock held and must drop it, to the IRQL
    // saved in the IRP, before completing.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    sCurrent->mHeld = nullptr;
    testkit::complete(irp, STATUS_CANCELLED);
  }

  void keepPending(bool withCancelRoutine) {
    sCurrent = this;
    mStack.setHandler(0, [this, withCancelRoutine](PDEVICE_OBJECT, PIRP irp) {
      IoMarkIrpPending(irp);
      mHeld = irp;
      if (withCancelRoutine) {
        IoSetCancelRoutine(irp, onCancel);
      }
      return STATUS_PENDING;
    });
  }

  DeviceStack mStack{1};
  PIRP mHeld = nullptr;
  CancelRun mCancelRun;
};

IrpCancel* IrpCancel::sCurrent = nullptr;

TEST_F(IrpCancel, ACancelRoutineRunsAtDispatchLevelInItsDriverAndCompletesTheRequest) {
  keepPending(true);
  OriginatorIrp request(mStack.top());
  ASSERT_EQ(request.send(), STATUS_PENDING);

  EXPECT_TRUE(IoCancelIrp(request.irp()));
  EXPECT_EQ(mCancelRun.runs, 1);
  EXPECT_EQ(mCancelRun.irql, DISPATCH_LEVEL);
  EXPECT_EQ(mCancelRun.driver, mStack.driver(0));
  EXPECT_EQ(mCancelRun.device, mStack.device(0));
  EXPECT_TRUE(mCancelRun.cancel);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ASSERT_TRUE(request.completed());
  EXPECT_EQ(request.status(), STATUS_CANCELLED);
}

TEST_F(IrpCancel, WithoutACancelRoutineTheCancelIsRefusedAndTheHolderSeesTheFlag) {
  keepPending(false);
  OriginatorIrp request(mStack.top());
  ASSERT_EQ(request.send(), STATUS_PENDING);

  EXPECT_FALSE(IoCancelIrp(request.irp()));
  EXPECT_EQ(mCancelRun.runs, 0);
  EXPECT_FALSE(request.completed());
  // A refused cancel still leaves the flag set; completing the request remains the holder's job.
  EXPECT_TRUE(mHeld->Cancel);
  testkit::complete(mHeld, STATUS_SUCCESS);
  EXPECT_TRUE(request.completed());
}

TEST_F(IrpCancel, ADriverThatTakesItsCancelRoutineBackCompletesAndTheCancelIsRefused) {
  keepPending(true);
  OriginatorIrp request(mStack.top());
  ASSERT_EQ(request.send(), STATUS_PENDING);

  // Getting the routine back proves that no cancel has claimed it, so this side alone may complete
  // the IRP.
  ASSERT_EQ(IoSetCancelRoutine(mHeld, nullptr), &onCancel);
  EXPECT_FALSE(IoCancelIrp(request.irp()));
  testkit::complete(mHeld, STATUS_SUCCESS);
  EXPECT_EQ(mCancelRun.runs, 0);
  EXPECT_EQ(request.status(), STATUS_SUCCESS);
}

}  // namespace
