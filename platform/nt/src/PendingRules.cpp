/*
 * Checks that the status a dispatch routine returns agrees with whether its IRP was marked
 * pending. Frames of nested sends form a stack per thread, linked through mOuter. markPending
 * notes a mark on the matching frame, and verifyReturn judges the frame and tells the next one out
 * when the same IRP was left pending below.
 */
#include "nt/PendingRules.h"

#include <cstdio>
#include <string>

#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

thread_local DispatchFrame* tInnermost = nullptr;

std::string statusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

DispatchFrame::DispatchFrame(const IRP* irp, DriverId sender)
    : mIrp(irp), mLocation(irp->CurrentLocation), mSender(sender), mOuter(tInnermost) {
  tInnermost = this;
}

DispatchFrame::~DispatchFrame() {
  tInnermost = mOuter;
}

// Uses mIrp as an address and never reads through it, since the IRP may be completed and gone once
// the routine has returned.
void DispatchFrame::verifyReturn(NTSTATUS status, bool markedInRecord, DriverId driver, const void* caller) {
  const bool marked = mMarked || markedInRecord;
  const auto at = reinterpret_cast<ULONG_PTR>(mIrp);
  if (status == STATUS_PENDING && !marked && !mLowerPending) {
    bugCheckAgainst(
        driver, DRIVER_VERIFIER_IOMANAGER_VIOLATION,
        "the dispatch routine of driver " + driverName(driver) + " returned STATUS_PENDING without IoMarkIrpPending",
        "IoCallDriver", caller, at);
  }
  if (status != STATUS_PENDING && marked) {
    bugCheckAgainst(driver, DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                    "the dispatch routine of driver " + driverName(driver) + " marked the IRP pending and returned " +
                        statusText(status) + ", not STATUS_PENDING",
                    "IoCallDriver", caller, at, static_cast<ULONG_PTR>(status));
  }
  // A driver that passed this same IRP down may hand back the lower STATUS_PENDING without
  // marking. A different IRP sent from inside the routine gives no such leave.
  if (status == STATUS_PENDING && mOuter != nullptr && mOuter->mIrp == mIrp) {
    mOuter->mLowerPending = true;
  }
}

DriverId DispatchFrame::sendingDriver() {
  return tInnermost != nullptr ? tInnermost->mSender : currentDriver();
}

void DispatchFrame::markPending(const IRP* irp, CHAR location) {
  for (DispatchFrame* frame = tInnermost; frame != nullptr; frame = frame->mOuter) {
    // One IRP can have several frames on the stack, one for each driver it passed through, so the
    // stack location must match too.
    if (frame->mIrp == irp && frame->mLocation == location) {
      frame->mMarked = true;
      return;
    }
  }
}

}  // namespace nt::detail
