/*
 * Carries a system call's request to a device and waits for it in the calling thread. The
 * constructor prepares the IRP, setBufferedIo adds the buffers where needed, send passes the IRP
 * on and copies the output back, and the destructor frees it. The caller must check irp() for null
 * first, since the other methods use the IRP without a test.
 */
#include "SystemRequest.h"

#include "IrpRegistry.h"
#include "SystemBuffer.h"
#include "machine/Wait.h"
#include "nt/DeviceObject.h"
#include "nt/DriverContext.h"
#include "nt/GuardedAccess.h"
#include "nt/PsThread.h"

namespace nt::detail {
namespace {

constexpr const char* kService = "the I/O manager";

}  // namespace

SystemRequest::SystemRequest(PDEVICE_OBJECT target, PFILE_OBJECT file, UCHAR majorFunction, KPROCESSOR_MODE mode)
    : mTarget(target) {
  {
    // Makes the kernel the current driver for the allocation only.
    DriverScope kernel(DriverId::kernel);
    mIrp = allocateIrp(target->StackSize, IrpOrigin::systemCall, kService, nullptr);
  }
  if (mIrp == nullptr) {
    return;
  }
  // The record keeps the address of mCompleted, so this object must stay in place until the IRP
  // has completed.
  IrpRegistry::instance().update(mIrp, kDriverVerifierIoManagerViolation, kService, nullptr,
                                 [&](IrpRecord& record) { record.completed = &mCompleted; });
  mIrp->RequestorMode = mode;
  mIrp->Tail.Overlay.Thread = PsGetCurrentThread();
  mIrp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION first = firstLocation();
  first->MajorFunction = majorFunction;
  first->FileObject = file;
}

SystemRequest::~SystemRequest() {
  if (mIrp != nullptr) {
    freeSystemBuffer(mIrp);
    releaseIrp(mIrp);
  }
}

PIO_STACK_LOCATION SystemRequest::firstLocation() const {
  return mIrp->Tail.Overlay.CurrentStackLocation - 1;
}

NTSTATUS SystemRequest::setBufferedIo(const void* userInput, ULONG inputLength, void* userOutput, ULONG outputLength) {
  NTSTATUS status = STATUS_SUCCESS;
  {
    DriverScope kernel(DriverId::kernel);
    // UserMode makes the input copy a guarded one, so an unreadable address gives an error status.
    status = attachSystemBuffer(mIrp, userInput, inputLength, outputLength, UserMode, kService, nullptr);
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  mIrp->UserBuffer = userOutput;
  IrpRegistry::instance().update(mIrp, kDriverVerifierIoManagerViolation, kService, nullptr, [&](IrpRecord& record) {
    record.buffered = true;
    record.bufferedOutputLength = outputLength;
  });
  return STATUS_SUCCESS;
}

IO_STATUS_BLOCK SystemRequest::send() {
  IoCallDriver(mTarget, mIrp);
  // The status from IoCallDriver is not needed: the wait has no deadline, and the final status is
  // read from the IRP afterwards.
  machine::wait(mCompleted, machine::kNoDeadline);
  IO_STATUS_BLOCK result = mIrp->IoStatus;
  if ((mIrp->Flags & IRP_INPUT_OPERATION) != 0 && NT_SUCCESS(result.Status) && result.Information > 0 &&
      !NT_SUCCESS(guardedCopyToUser(mIrp->UserBuffer, mIrp->AssociatedIrp.SystemBuffer, result.Information))) {
    // Changes only the returned copy; the IRP keeps the driver's own status.
    result.Status = STATUS_ACCESS_VIOLATION;
    result.Information = 0;
  }
  return result;
}

}  // namespace nt::detail
