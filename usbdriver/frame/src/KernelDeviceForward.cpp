// Passing requests down the device stack: synchronously (forwardAndWait) and unchanged (internal requests).
#include "engine/DriverDispatchData.h"
#include "frame/VLKernelDevice.h"
#include "nt/KeWait.h"
#include "vncore/Trace.h"

namespace {

// Brings the IRP back to forwardAndWait, from the lower driver's completion at any level up to DISPATCH_LEVEL.
NTSTATUS onForwardedIrpDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  // The event is on the stack of forwardAndWait, which may return as soon as it is set, so context
  // must not be touched after this.
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  // Stops the completion here, leaving the IRP valid for forwardAndWait to read and its caller to
  // complete.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// Without copyStackLocation the caller must have set up the next stack location itself.
NTSTATUS VLKernelDevice::forwardAndWait(PDEVICE_OBJECT lowerDevice, PIRP irp, bool copyStackLocation) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  if (copyStackLocation) {
    IoCopyCurrentIrpStackLocationToNext(irp);
  }
  // Called on success, error and cancel alike; a missed case would leave the wait below without an
  // end.
  IoSetCompletionRoutine(irp, onForwardedIrpDone, &done, TRUE, TRUE, TRUE);
  irp->IoStatus.Status = STATUS_SUCCESS;
  // If the call is not pending, the completion routine has already run and no wait is needed.
  if (IoCallDriver(lowerDevice, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

NTSTATUS VLKernelDevice::onInternalIrp(DriverDispatchData& data) {
  Core::TraceScope trace(0, "VLKernelDevice::onInternalIrp", this);
  checkNotMainThread("VLKernelDevice::onInternalIrp");
  PIRP irp = data.mpIrp;
  if (mRemoved != 0) {
    Core::debugPrint("ALERT %s called while device is marked as removed\n", "VLKernelDevice::onInternalIrp");
    irp->IoStatus.Information = 0;
    return completeIrp(irp, STATUS_DEVICE_REMOVED);
  }
  return skipDown(irp);
}

// Copying keeps this driver's own stack location, which costs the IRP one more.
NTSTATUS VLKernelDevice::passDown(PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  return IoCallDriver(m_pLowerDriver, irp);
}

// The lower driver gets this driver's own location, so no completion routine may be set on this
// path.
NTSTATUS VLKernelDevice::skipDown(PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(m_pLowerDriver, irp);
}

// The IRP may be gone after IoCompleteRequest, so the status returned is the argument.
NTSTATUS VLKernelDevice::completeIrp(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
