/*
 * Breaks the rules for handling IRPs on purpose and expects each breach to end the process with a
 * bug check that names the rule. Most cases come from a table of dispatch routines run on a
 * one-device stack; the others build their own IRPs, because who allocated the IRP or how it was
 * built matters to the rule. Every faulty sequence runs inside EXPECT_DEATH, so it takes down a
 * child process and the test program goes on.
 */
#include <gtest/gtest.h>

#include <functional>

#include "nt/IoControl.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/SpinLock.h"
#include "testing/DeviceStack.h"
#include "testing/OriginatorIrp.h"

namespace {

using testkit::DeviceStack;
using testkit::OriginatorIrp;

struct RuleCase {
  const char* what;
  testkit::Handler lowest;  // the lowest device's dispatch routine; the test sends an originator IRP to it
  // Searched for in the child's error output as a regular expression, which is why literal
  // parentheses are escaped.
  const char* message;
};

class IrpRulesDeathTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh and runs the test up to the death
  // statement, rather than continuing from a fork of a process that may have other threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(IrpRulesDeathTest, BrokenRulesOfADriverAreBugChecks) {
  const RuleCase cases[] = {
      {"completed twice",
       [](PDEVICE_OBJECT, PIRP irp) {
         // This completion is legal and takes the IRP away from the driver, so the next one is
         // made by a driver that no longer holds it.
         testkit::complete(irp, STATUS_SUCCESS);
         return testkit::complete(irp, STATUS_SUCCESS);
       },
       "BUG CHECK 0x00000044 .*\n    rule: completing an IRP that no driver holds"},
      {"completed with a cancel routine set",
       [](PDEVICE_OBJECT, PIRP irp) {
         // The routine can be empty, since nothing cancels the request. A driver has to take it
         // back with IoSetCancelRoutine before it completes the IRP.
         IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
         return testkit::complete(irp, STATUS_SUCCESS);
       },
       "BUG CHECK 0x00000048 .*\n    rule: completing an IRP that still has a cancel routine"},
      {"completed with STATUS_PENDING", [](PDEVICE_OBJECT, PIRP irp) { return testkit::complete(irp, STATUS_PENDING); },
       "BUG CHECK 0x000000C9 .*\n    rule: completing an IRP with the status STATUS_PENDING"},
      {"freed while the driver holds it",
       [](PDEVICE_OBJECT, PIRP irp) {
         IoFreeIrp(irp);
         return STATUS_PENDING;
       },
       "BUG CHECK 0x000000C9 .*\n    rule: IoFreeIrp on an IRP that a driver still holds"},
      {"sent on without a stack location", [](PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); },
       "BUG CHECK 0x00000035 .*\n    rule: sending an IRP that has no stack location left"},
      {"dispatch returns at another IRQL",
       [](PDEVICE_OBJECT, PIRP irp) {
         KIRQL old = PASSIVE_LEVEL;
         // Never lowered again. The request itself is completed properly, so the IRQL on return is
         // the sole fault.
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         return testkit::complete(irp, STATUS_SUCCESS);
       },
       "BUG CHECK 0x000000C9 .*\n    rule: a dispatch routine of driver tarvtest0 returned at another IRQL than it "
       "was called at: DISPATCH_LEVEL, called at PASSIVE_LEVEL\n.*\n.*\n    driver: tarvtest0\n"},
      {"dispatch returns holding a spin lock",
       [](PDEVICE_OBJECT, PIRP irp) {
         // Static, because the lock is still held when this frame is gone.
         static KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL old = PASSIVE_LEVEL;
         // Acquiring also raises the IRQL, so this return breaks two rules; the expected message
         // is the one about the lock.
         KeAcquireSpinLock(&lock, &old);
         return testkit::complete(irp, STATUS_SUCCESS);
       },
       "BUG CHECK 0x000000C9 .*\n    rule: a dispatch routine of driver tarvtest0 returned holding 1 spin lock\\(s\\); "
       "it was called holding 0\n.*\n.*\n    driver: tarvtest0\n"},
      {"KeSetEvent with Wait = TRUE and the routine returns",
       [](PDEVICE_OBJECT, PIRP) {
         static KEVENT event;
         KeInitializeEvent(&event, NotificationEvent, FALSE);
         // Wait = TRUE promises that a wait follows at once. The routine returns instead, so the
         // check at the end of the dispatch has to notice the open promise.
         KeSetEvent(&event, IO_NO_INCREMENT, TRUE);
         return STATUS_SUCCESS;
       },
       "BUG CHECK 0x000000C4 .*\n    rule: KeSetEvent with Wait = TRUE not followed by a wait, in driver "
       "tarvtest0\n.*\n.*\n    driver: tarvtest0\n"},
  };
  for (const RuleCase& test : cases) {
    SCOPED_TRACE(test.what);
    // The stack and the request are built inside the statement, so they exist in the child alone
    // and each case starts from a fresh one.
    EXPECT_DEATH(
        {
          DeviceStack stack(1);
          stack.setHandler(0, test.lowest);
          OriginatorIrp request(stack.top());
          request.send();
        },
        test.message);
  }
}

// The IRP is allocated outside any driver, hence "allocated by driver kernel" in the message. With
// no completion routine there is nobody to stop the completion and take the IRP back.
TEST_F(IrpRulesDeathTest, AnIrpOfIoAllocateIrpMustComeBackToItsOriginator) {
  EXPECT_DEATH(
      {
        DeviceStack stack(1);
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoCallDriver(stack.top(), irp);
      },
      "BUG CHECK 0x000000C9 .*\n    rule: an IRP of IoAllocateIrp \\(allocated by driver kernel\\) completed to its "
      "end: no completion routine ran");
}

// The upper driver allocates an IRP and sends it down with a completion routine that lets it go on (STATUS_SUCCESS):
// the fault is the upper driver's, not that of the lower one that completes the IRP.
TEST_F(IrpRulesDeathTest, AnOriginatorsRoutineThatLetsItsIrpGoOnIsItsDriversFault) {
  EXPECT_DEATH(
      {
        DeviceStack stack(2);
        stack.setHandler(1, [&](PDEVICE_OBJECT, PIRP irp) {
          // Allocated while the upper driver's dispatch routine runs, so the IRP counts as that of
          // tarvtest1. It is separate from the request that came in.
          PIRP own = IoAllocateIrp(1, FALSE);
          PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(own);
          next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
          // An originator's routine would have to return STATUS_MORE_PROCESSING_REQUIRED to keep
          // its IRP. With STATUS_SUCCESS the completion runs off the end, and the message quotes
          // that result as 0x00000000.
          IoSetCompletionRoutine(
              own, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_SUCCESS; }, nullptr, TRUE, TRUE, TRUE);
          // The lower driver completes the IRP within this call, so the bug check strikes here and
          // must still blame the upper driver.
          IoCallDriver(stack.lower(1), own);
          return testkit::complete(irp, STATUS_SUCCESS);
        });
        OriginatorIrp request(stack.top());
        request.send();
      },
      "BUG CHECK 0x000000C9 .*\n    rule: an IRP of IoAllocateIrp \\(allocated by driver tarvtest1\\) completed to "
      "its end: the completion routine of driver tarvtest1 returned 0x00000000;.*\n.*\n.*\n    driver: tarvtest1\n");
}

// An IRP from IoBuildDeviceIoControlRequest belongs to the I/O manager, which frees it on
// completion. The expected rule is therefore "not allocated", unlike the table's double
// completion, where the IRP still exists but no driver holds it.
TEST_F(IrpRulesDeathTest, ASynchronousRequestCompletedTwiceIsABugCheck) {
  EXPECT_DEATH(
      {
        DeviceStack stack(1);
        // The first completion frees the IRP; the second must be caught before it touches the memory.
        stack.setHandler(0, [](PDEVICE_OBJECT, PIRP irp) {
          testkit::complete(irp, STATUS_SUCCESS);
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          return STATUS_SUCCESS;
        });
        IO_STATUS_BLOCK status{};
        IoCallDriver(stack.top(),
                     IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, 0), stack.top(),
                                                   nullptr, 0, nullptr, 0, TRUE, nullptr, &status));
      },
      "BUG CHECK 0x00000044 .*\n    rule: IoCompleteRequest on an IRP that is not allocated");
}

// For METHOD_BUFFERED, Information is the number of bytes copied back to the caller. The driver
// reports 9 for an output of 8, so an unchecked copy would write one byte past the buffer.
TEST_F(IrpRulesDeathTest, InformationBeyondTheOutputBufferIsABugCheck) {
  EXPECT_DEATH(
      {
        DeviceStack stack(1);
        stack.setHandler(0, [](PDEVICE_OBJECT, PIRP irp) { return testkit::complete(irp, STATUS_SUCCESS, 9); });
        BYTE output[8] = {};
        IO_STATUS_BLOCK status{};
        IoCallDriver(stack.top(),
                     IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, 0), stack.top(),
                                                   nullptr, 0, output, sizeof output, FALSE, nullptr, &status));
      },
      "BUG CHECK 0x000000C9 .*\n    rule: IoStatus.Information of a buffered request is larger than its output");
}

}  // namespace
