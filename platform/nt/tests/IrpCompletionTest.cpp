/*
 * Follows IRPs down a device stack and back up through the completion routines of its drivers.
 * PassingDriver forwards each request with a routine that appends a RoutineRun, so the order and
 * content of mRuns show how the completion travelled. The lowest handler decides whether a request
 * completes at once or is pended in mHeld for a later completion. Separate tests cover the
 * outcomes a routine is set for, sending an IRP again after IoReuseIrp, and the dispatch of a
 * driver that installs no handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nt/DriverContext.h"
#include "nt/Irp.h"
#include "nt/Irql.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "testing/OriginatorIrp.h"
#include "testing/VirtualTime.h"

namespace {

using testkit::DeviceStack;
using testkit::OriginatorIrp;

// What a completion routine of a test driver saw.
struct RoutineRun {
  int level;  // the level of the driver that set the routine
  PDEVICE_OBJECT device;
  nt::DriverId driver;
  KIRQL irql;
  BOOLEAN pendingReturned;
  NTSTATUS status;
};

// A driver of a stack level that passes its requests down with a completion routine and records each run of it.
struct PassingDriver {
  DeviceStack* stack;
  int level;
  std::vector<RoutineRun>* runs;
  NTSTATUS routineResult = STATUS_SUCCESS;
  // When set, the routine passes the pending mark on to its own stack location.
  bool propagatePending = true;

  static NTSTATUS onCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* self = static_cast<PassingDriver*>(context);
    self->runs->push_back(
        {self->level, device, nt::currentDriver(), KeGetCurrentIrql(), irp->PendingReturned, irp->IoStatus.Status});
    // The mark belongs to one stack location. A routine that lets the completion go on has to
    // repeat it, or the level above would not see that the request was pended.
    if (self->propagatePending && irp->PendingReturned) {
      IoMarkIrpPending(irp);
    }
    return self->routineResult;
  }

  // The handler and the completion context both keep this pointer, so the object must stay at its
  // address while requests are under way.
  void install() {
    stack->setHandler(level, [this](PDEVICE_OBJECT, PIRP irp) {
      // The lower driver needs its own copy of the parameters, because the routine set next goes
      // into that next location and not into this driver's own.
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, onCompleted, this, TRUE, TRUE, TRUE);
      return IoCallDriver(stack->lower(level), irp);
    });
  }
};

class IrpCompletion : public testkit::VirtualTimeTest {
 protected:
  // Levels 1 and 2 pass requests down with a completion routine each; level 0 does what lowestHandler says.
  void SetUp() override {
    for (int level = 1; level <= 2; ++level) {
      // Assign first and install second: the handler captures the address of the array element,
      // not of the temporary. Level 1 lives in element 0, level 2 in element 1.
      mDrivers[level - 1] = PassingDriver{&mStack, level, &mRuns};
      mDrivers[level - 1].install();
    }
  }

  PassingDriver& driverAt(int level) { return mDrivers[level - 1]; }

  DeviceStack mStack{3};
  std::vector<RoutineRun> mRuns;
  PassingDriver mDrivers[2];
  PIRP mHeld = nullptr;
};

TEST_F(IrpCompletion, RoutinesRunFromTheLowestUpInTheScopeOfTheirDrivers) {
  mStack.setHandler(0, [](PDEVICE_OBJECT, PIRP irp) { return testkit::complete(irp, STATUS_SUCCESS, 7); });
  OriginatorIrp request(mStack.top());
  EXPECT_EQ(request.send(), STATUS_SUCCESS);
  ASSERT_EQ(mRuns.size(), 2u);
  EXPECT_EQ(mRuns[0].level, 1);
  EXPECT_EQ(mRuns[0].device, mStack.device(1));
  EXPECT_EQ(mRuns[0].driver, mStack.driver(1));
  EXPECT_EQ(mRuns[1].level, 2);
  EXPECT_EQ(mRuns[1].device, mStack.device(2));
  EXPECT_EQ(mRuns[1].driver, mStack.driver(2));
  for (const RoutineRun& run : mRuns) {
    EXPECT_EQ(run.irql, PASSIVE_LEVEL);
    EXPECT_FALSE(run.pendingReturned);
  }
  // The originator's routine runs last. It belongs to no device in the stack, hence the null
  // device below.
  ASSERT_TRUE(request.completed());
  EXPECT_EQ(request.status(), STATUS_SUCCESS);
  EXPECT_EQ(request.routineDevice(), nullptr);
  EXPECT_EQ(request.irp()->IoStatus.Information, 7u);
}

TEST_F(IrpCompletion, MoreProcessingRequiredStopsTheCompletionUntilTheDriverCompletesAgain) {
  mStack.setHandler(0, [](PDEVICE_OBJECT, PIRP irp) { return testkit::complete(irp, STATUS_SUCCESS); });
  // Level 1 takes the IRP back this way: the completion stops after its routine, so neither level
  // 2 nor the originator hears of it yet.
  driverAt(1).routineResult = STATUS_MORE_PROCESSING_REQUIRED;
  OriginatorIrp request(mStack.top());
  request.send();
  ASSERT_EQ(mRuns.size(), 1u);
  EXPECT_FALSE(request.completed());
  // The stack location is level 1's again, which is what lets that driver complete the IRP a
  // second time.
  EXPECT_EQ(IoGetCurrentIrpStackLocation(request.irp())->DeviceObject, mStack.device(1));

  request.irp()->IoStatus.Status = STATUS_DEVICE_BUSY;
  // The completion resumes above level 1, so its routine does not run twice: the second record is
  // from level 2 and carries the new status.
  IoCompleteRequest(request.irp(), IO_NO_INCREMENT);
  ASSERT_EQ(mRuns.size(), 2u);
  EXPECT_EQ(mRuns[1].level, 2);
  EXPECT_EQ(mRuns[1].status, STATUS_DEVICE_BUSY);
  ASSERT_TRUE(request.completed());
  EXPECT_EQ(request.status(), STATUS_DEVICE_BUSY);
}

TEST_F(IrpCompletion, APendedRequestCompletesAtTheIrqlOfItsCompleterWithPendingReturnedUpTheStack) {
  mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    mHeld = irp;
    return STATUS_PENDING;
  });
  OriginatorIrp request(mStack.top());
  EXPECT_EQ(request.send(), STATUS_PENDING);
  EXPECT_TRUE(mRuns.empty());

  // The completion comes from another thread at DISPATCH_LEVEL. Both routines must report that
  // level, which shows that they run in the completer's context and not in the sender's.
  auto completer = testkit::startMachineThread([this] {
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    testkit::complete(mHeld, STATUS_SUCCESS);
    KeLowerIrql(old);
    return 0u;
  });
  // Joining first makes the records complete before they are read.
  testkit::join(*completer);
  ASSERT_EQ(mRuns.size(), 2u);
  for (const RoutineRun& run : mRuns) {
    EXPECT_EQ(run.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(run.pendingReturned);
  }
  EXPECT_TRUE(request.pendingReturned());
}

TEST_F(IrpCompletion, PendingReturnedPassesALevelWithoutRoutine) {
  mStack.setHandler(1, [this](PDEVICE_OBJECT, PIRP irp) {
    // Level 1 hands its own stack location to level 0 and sets no routine. The mark that level 0
    // makes therefore lands in the location whose completion calls level 2's routine, and nobody
    // has to propagate it.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(mStack.lower(1), irp);
  });
  mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    mHeld = irp;
    return STATUS_PENDING;
  });
  OriginatorIrp request(mStack.top());
  EXPECT_EQ(request.send(), STATUS_PENDING);
  testkit::complete(mHeld, STATUS_SUCCESS);
  // This handler replaced the PassingDriver handler of level 1, so just level 2 records a run.
  ASSERT_EQ(mRuns.size(), 1u);
  EXPECT_EQ(mRuns[0].level, 2);
  EXPECT_TRUE(mRuns[0].pendingReturned);
}

// One combination of outcome and routine flags. A routine runs if any flag that is set matches: a
// cancelled IRP with STATUS_SUCCESS still invokes one set for cancel alone.
struct InvokeCase {
  const char* what;
  NTSTATUS status;
  bool cancelled;
  BOOLEAN onSuccess;
  BOOLEAN onError;
  BOOLEAN onCancel;
  bool invoked;
};

TEST(IrpCompletionRoutine, RunsForTheOutcomesItWasSetFor) {
  const InvokeCase cases[] = {
      {"success, set for success", STATUS_SUCCESS, false, TRUE, FALSE, FALSE, true},
      {"success, set for errors", STATUS_SUCCESS, false, FALSE, TRUE, FALSE, false},
      {"warning counts as error", STATUS_BUFFER_OVERFLOW, false, FALSE, TRUE, FALSE, true},
      {"error, set for errors", STATUS_IO_DEVICE_ERROR, false, FALSE, TRUE, FALSE, true},
      {"error, set for success", STATUS_IO_DEVICE_ERROR, false, TRUE, FALSE, FALSE, false},
      {"cancelled, set for cancel only", STATUS_CANCELLED, true, FALSE, FALSE, TRUE, true},
      {"cancelled success, set for cancel only", STATUS_SUCCESS, true, FALSE, FALSE, TRUE, true},
      {"not cancelled, set for cancel only", STATUS_IO_DEVICE_ERROR, false, FALSE, FALSE, TRUE, false},
  };
  for (const InvokeCase& test : cases) {
    SCOPED_TRACE(test.what);
    DeviceStack stack(2);
    int runs = 0;
    stack.setHandler(1, [&](PDEVICE_OBJECT, PIRP irp) {
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(
          irp,
          [](PDEVICE_OBJECT, PIRP, PVOID context) {
            ++*static_cast<int*>(context);
            return STATUS_SUCCESS;
          },
          &runs, test.onSuccess, test.onError, test.onCancel);
      return IoCallDriver(stack.lower(1), irp);
    });
    stack.setHandler(0, [&](PDEVICE_OBJECT, PIRP irp) {
      // The flag is set by hand, without IoCancelIrp, so that it can be paired with any final
      // status.
      irp->Cancel = test.cancelled ? TRUE : FALSE;
      return testkit::complete(irp, test.status);
    });
    OriginatorIrp request(stack.top());
    // The sender gets the lowest driver's status whether or not the routine was invoked.
    EXPECT_EQ(request.send(), test.status);
    EXPECT_EQ(runs, test.invoked ? 1 : 0);
    EXPECT_TRUE(request.completed());
  }
}

TEST(IrpReuse, AnIrpGoesOutAgainAfterIoReuseIrp) {
  DeviceStack stack(1);
  int requests = 0;
  stack.setHandler(0, [&](PDEVICE_OBJECT, PIRP irp) {
    ++requests;
    // Checked on both sends, so the status given to IoReuseIrp must still be in the IRP when the
    // driver receives it.
    EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
    return testkit::complete(irp, STATUS_SUCCESS, 3);
  });
  OriginatorIrp request(stack.top());
  request.send();
  IoReuseIrp(request.irp(), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(request.irp()->IoStatus.Information, 0u);
  // One past the last location means that no driver holds the IRP, as for a newly allocated one.
  EXPECT_EQ(request.irp()->CurrentLocation, request.irp()->StackCount + 1);
  // Reuse clears the stack locations, so the major function and the completion routine have to be
  // set up again before the IRP is sent.
  IoGetNextIrpStackLocation(request.irp())->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  // Returning STATUS_MORE_PROCESSING_REQUIRED keeps the IRP with its originator instead of letting
  // the completion run past it.
  IoSetCompletionRoutine(
      request.irp(), [](PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE, TRUE,
      TRUE);
  EXPECT_EQ(IoCallDriver(stack.top(), request.irp()), STATUS_SUCCESS);
  EXPECT_EQ(requests, 2);
}

TEST(IrpDispatch, TheDefaultDispatchRefusesTheRequest) {
  // The entry routine succeeds without setting a dispatch routine, so the request meets the
  // default one.
  nt::LoadedDriver driver("tarvplain", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; });
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver.driverObject(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  {
    // The inner scope ends the request before its device is deleted and the driver unloaded.
    OriginatorIrp request(device, IRP_MJ_SYSTEM_CONTROL);
    EXPECT_EQ(request.send(), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(request.status(), STATUS_INVALID_DEVICE_REQUEST);
  }
  IoDeleteDevice(device);
  driver.unload();
}

}  // namespace
