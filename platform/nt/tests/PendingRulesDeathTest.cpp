// The pending rules of the I/O manager on a stack of two small drivers: the upper passes each request down with a
// completion routine, the lower holds it. Each case has a faulty and a fixed variant that differ in one rule.
#include <gtest/gtest.h>

#include "testing/DeviceStack.h"
#include "testing/OriginatorIrp.h"

namespace {

using testkit::DeviceStack;
using testkit::OriginatorIrp;

// The request the lower driver keeps. It stays null when that driver completes the request itself,
// and run uses this to decide whether a completion is still due.
PIRP gHeld = nullptr;

// PendingReturned says that the driver below marked the request pending. Marking it again sets the
// flag in this driver's own stack location, so the level above learns of it too.
NTSTATUS propagatingRoutine(PDEVICE_OBJECT, PIRP irp, PVOID) {
  if (irp->PendingReturned) {
    IoMarkIrpPending(irp);
  }
  return STATUS_SUCCESS;
}

NTSTATUS forgetfulRoutine(PDEVICE_OBJECT, PIRP, PVOID) {
  return STATUS_SUCCESS;
}

NTSTATUS holdMarked(PDEVICE_OBJECT, PIRP irp) {
  IoMarkIrpPending(irp);
  gHeld = irp;
  return STATUS_PENDING;
}

// Index 0 breaks the rule and index 1 keeps it, in both arrays; run uses one variant number for
// both. An array whose entries are equal shows which driver is not the subject of the case.
struct PendingCase {
  const char* what;
  testkit::Handler lower[2];               // faulty, fixed
  PIO_COMPLETION_ROUTINE upperRoutine[2];  // faulty, fixed
  const char* message;
};

const PendingCase kCases[] = {
    {"STATUS_PENDING without IoMarkIrpPending",
     {[](PDEVICE_OBJECT, PIRP irp) {
        gHeld = irp;
        return STATUS_PENDING;
      },
      holdMarked},
     {propagatingRoutine, propagatingRoutine},
     "rule: the dispatch routine of driver tarvtest0 returned STATUS_PENDING without IoMarkIrpPending"},
    {"marked pending, another status returned",
     {[](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        return testkit::complete(irp, STATUS_SUCCESS);
      },
      [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        testkit::complete(irp, STATUS_SUCCESS);
        // The request is already complete, yet STATUS_PENDING is still the right return value,
        // because the mark and the returned status have to agree.
        return STATUS_PENDING;
      }},
     {propagatingRoutine, propagatingRoutine},
     "rule: the dispatch routine of driver tarvtest0 marked the IRP pending and returned 0x00000000, not "
     "STATUS_PENDING"},
    {"a completion routine that drops PendingReturned",
     {holdMarked, holdMarked},
     {forgetfulRoutine, propagatingRoutine},
     "rule: a completion routine of driver tarvtest1 did not propagate PendingReturned"},
};

void run(const PendingCase& test, int variant) {
  gHeld = nullptr;
  DeviceStack stack(2);
  const PIO_COMPLETION_ROUTINE routine = test.upperRoutine[variant];
  stack.setHandler(1, [&stack, routine](PDEVICE_OBJECT device, PIRP irp) {
    // The copy must come before IoSetCompletionRoutine, which writes the routine into that next
    // location; copying afterwards would wipe it out.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, routine, device, TRUE, TRUE, TRUE);
    // The lower driver's status is returned unchanged, so a STATUS_PENDING from below also becomes
    // the upper driver's answer and its completion routine has to carry the mark.
    return IoCallDriver(stack.lower(1), irp);
  });
  stack.setHandler(0, test.lower[variant]);
  OriginatorIrp request(stack.top());
  request.send();
  // Completes a held request only after send has returned, so the pending path is really taken.
  if (gHeld != nullptr) {
    testkit::complete(gHeld, STATUS_SUCCESS);
  }
  ASSERT_TRUE(request.completed());
  EXPECT_EQ(request.status(), STATUS_SUCCESS);
}

class PendingRules : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PendingRules, ABrokenPendingRuleIsABugCheckNamingTheDriver) {
  for (const PendingCase& test : kCases) {
    SCOPED_TRACE(test.what);
    EXPECT_DEATH(run(test, 0), std::string("BUG CHECK 0x000000C9 .*\n    ") + test.message);
  }
}

TEST_F(PendingRules, TheFixedDriverCompletesTheRequest) {
  for (const PendingCase& test : kCases) {
    SCOPED_TRACE(test.what);
    run(test, 1);
  }
}

}  // namespace
