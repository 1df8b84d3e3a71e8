#include <gtest/gtest.h>

#include <functional>

#include "nt/IoControl.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "testing/DeviceStack.h"
#include "testing/OriginatorIrp.h"

namespace {

using testkit::DeviceStack;
using testkit::OriginatorIrp;

struct RuleCase {
  const char* what;
  testkit::Handler lowest;  // the lowest device's dispatch routine; the test sends an originator IRP to it
  const char* message;
};

class IrpRulesDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(IrpRulesDeathTest, BrokenRulesOfADriverAreBugChecks) {
  const RuleCase cases[] = {
      {"completed twice",
       [](PDEVICE_OBJECT, PIRP irp) {
         testkit::complete(irp, STATUS_SUCCESS);
         return testkit::complete(irp, STATUS_SUCCESS);
       },
       "BUG CHECK 0x00000044 .*\n    rule: completing an IRP that no driver holds"},
      {"completed with a cancel routine set",
       [](PDEVICE_OBJECT, PIRP irp) {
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
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         return testkit::complete(irp, STATUS_SUCCESS);
       },
       "BUG CHECK 0x000000C9 .*\n    rule: a dispatch routine returned at another IRQL"},
  };
  for (const RuleCase& test : cases) {
    SCOPED_TRACE(test.what);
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

TEST_F(IrpRulesDeathTest, AnIrpOfIoAllocateIrpMustComeBackToItsOriginator) {
  EXPECT_DEATH(
      {
        DeviceStack stack(1);
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoCallDriver(stack.top(), irp);
      },
      "BUG CHECK 0x000000C9 .*\n    rule: an IRP of IoAllocateIrp completed to its end");
}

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
