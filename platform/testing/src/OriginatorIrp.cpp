/*
 * Drives one IRP through a driver stack and takes it back at the end. Construction fills the first
 * driver's stack location and hooks the completion routine, send() passes the IRP down, and the
 * waits block on the event that the routine sets. The recorded results describe the request only
 * once that event is set.
 */
#include "testing/OriginatorIrp.h"

#include "machine/Wait.h"
#include "nt/IoControl.h"

namespace testkit {

OriginatorIrp::OriginatorIrp(PDEVICE_OBJECT target, UCHAR majorFunction)
    : mTarget(target), mIrp(IoAllocateIrp(target->StackSize, FALSE)) {
  mIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoGetNextIrpStackLocation(mIrp)->MajorFunction = majorFunction;
  // The three TRUE values ask for the routine on success, error and cancellation alike, so the IRP
  // comes back whatever the outcome.
  IoSetCompletionRoutine(mIrp, onCompleted, this, TRUE, TRUE, TRUE);
}

OriginatorIrp::OriginatorIrp(PDEVICE_OBJECT target, ULONG code, PVOID argument) : OriginatorIrp(target) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mIrp);
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.Others.Argument1 = argument;
}

OriginatorIrp::~OriginatorIrp() {
  // A sent IRP must have come back by now: until then the drivers still use it, and its routine
  // writes into this object.
  IoFreeIrp(mIrp);
}

NTSTATUS OriginatorIrp::send() {
  return IoCallDriver(mTarget, mIrp);
}

void OriginatorIrp::waitForCompletion() {
  machine::wait(mCompleted, machine::kNoDeadline);
}

bool OriginatorIrp::waitFor(machine::Ticks relative) {
  return machine::wait(mCompleted, machine::Clock::deadlineAfter(relative)).status == machine::WaitStatus::Signalled;
}

NTSTATUS OriginatorIrp::onCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* self = static_cast<OriginatorIrp*>(context);
  self->mStatus = irp->IoStatus.Status;
  self->mIrql = KeGetCurrentIrql();
  self->mPendingReturned = irp->PendingReturned;
  self->mRoutineDevice = device;
  // Set last, so that a waiter released by the event finds all the fields above already written.
  self->mCompleted.set();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace testkit
