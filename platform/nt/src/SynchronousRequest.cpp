/*
 * Builds a device control IRP whose sender can wait on an event, and finishes it after completion.
 * IoBuildDeviceIoControlRequest fills the IRP and attaches a system buffer for METHOD_BUFFERED;
 * finishSynchronousRequest copies the output back, writes the status block, releases the IRP and
 * sets the event. The IRP keeps plain pointers to the caller's output buffer, status block and
 * event, so these must stay valid until then.
 */
#include <cstring>

#include "IoDevice.h"
#include "IrpRegistry.h"
#include "KernelObjects.h"
#include "SystemBuffer.h"
#include "machine/Event.h"
#include "nt/IoControl.h"
#include "nt/KeEvent.h"
#include "nt/KernelRules.h"
#include "nt/PsThread.h"

namespace {

constexpr const char* kBuild = "IoBuildDeviceIoControlRequest";

}  // namespace

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, kBuild, caller);
  nt::detail::ioDevice(DeviceObject, kBuild, caller);
  const ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
  // The direct methods get null, the same answer as a failed allocation. No IRP exists yet, so
  // there is nothing to release.
  if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
    return nullptr;
  }
  PIRP irp =
      nt::detail::allocateIrp(DeviceObject->StackSize, nt::detail::IrpOrigin::synchronousRequest, kBuild, caller);
  if (irp == nullptr) {
    return nullptr;
  }
  irp->RequestorMode = KernelMode;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->UserBuffer = OutputBuffer;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  // Stack locations are used downwards, so the first driver's location is the one below the
  // current one.
  PIO_STACK_LOCATION next = irp->Tail.Overlay.CurrentStackLocation - 1;
  next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  // Set for each method that gets here; with METHOD_NEITHER it is the way the driver finds the
  // input.
  next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
  if (method == METHOD_BUFFERED) {
    if (!NT_SUCCESS(nt::detail::attachSystemBuffer(irp, InputBuffer, InputBufferLength, OutputBufferLength, KernelMode,
                                                   kBuild, caller))) {
      // A failed attach leaves no system buffer behind, so only the IRP has to go.
      nt::detail::releaseIrp(irp);
      return nullptr;
    }
    nt::detail::IrpRegistry::instance().update(irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, kBuild, caller,
                                               [&](nt::detail::IrpRecord& record) {
                                                 record.buffered = true;
                                                 record.bufferedOutputLength = OutputBufferLength;
                                               });
  }
  return irp;
}

namespace nt::detail {

void finishSynchronousRequest(PIRP irp) {
  // Saved here because the IRP is released before the event is set.
  const PKEVENT event = irp->UserEvent;
  if (event != nullptr) {
    // Before the status block is written: the two live in the same frame of the caller, which may have returned.
    objectAs<machine::Event>(event, "event", "IoCompleteRequest", __builtin_return_address(0));
  }
  // Only a successful request with output copies back, and only the Information bytes that the
  // driver reported.
  if ((irp->Flags & IRP_INPUT_OPERATION) != 0 && NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Information > 0) {
    std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
  }
  // Comes after the copy, as it frees the source and clears the flag tested above.
  freeSystemBuffer(irp);
  if (irp->UserIosb != nullptr) {
    *irp->UserIosb = irp->IoStatus;
  }
  releaseIrp(irp);
  // Set last: the waiter may return at once and take the status block and output buffer with its
  // frame.
  if (event != nullptr) {
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  }
}

}  // namespace nt::detail
