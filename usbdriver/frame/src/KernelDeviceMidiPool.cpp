// The pool of IRPs that the MIDI child sends its client's URBs down with, sized for the lower device's stack and
// reused; each slot is its completion's context, so nothing of the IRP's own driver context is relied on.
#include "frame/VLKernelDevice.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "platform/Interlocked.h"
#include "usb/UsbIoctl.h"

// Lends preallocated IRPs to client requests, so that a send allocates nothing. A send claims a
// free slot, ties the client's IRP to it and submits the URB; the completion hands the result to
// the client, frees the slot and counts the send as ended. When the count of sends reaches zero
// the idle event is set, and freeing the pool waits for that event after cancelling. The pool is
// built and freed at PASSIVE_LEVEL.
NTSTATUS VLKernelDevice::initMidiIrpPool(ULONG count) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  if (mMidiIrpCount != 0 || m_pLowerDriver == nullptr || count > kMidiIrpPoolCapacity) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  // Signalled from the start, so that a cancel with nothing sent yet does not wait.
  KeInitializeEvent(&mMidiIrpsIdle, NotificationEvent, TRUE);
  for (ULONG i = 0; i < count; ++i) {
    PIRP irp = IoAllocateIrp(m_pLowerDriver->StackSize, FALSE);
    if (irp == nullptr) {
      // mMidiIrpCount grows only after a successful allocation: a failure at i = 3 frees slots 0
      // to 2.
      freeMidiIrpPool();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    mMidiIrps[mMidiIrpCount++] = MidiIrpSlot{irp, nullptr, this, 0};
  }
  return STATUS_SUCCESS;
}

void VLKernelDevice::cancelMidiIrps() {
  if (mMidiIrpCount == 0) {
    return;
  }
  for (ULONG i = 0; i < mMidiIrpCount; ++i) {
    if (mMidiIrps[i].inUse != 0) {
      IoCancelIrp(mMidiIrps[i].irp);
    }
  }
  // Above PASSIVE_LEVEL the cancels are only requested, and IRPs may still be out on return.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    KeWaitForSingleObject(&mMidiIrpsIdle, Executive, KernelMode, FALSE, nullptr);
  }
}

void VLKernelDevice::freeMidiIrpPool() {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL || mMidiIrpCount == 0) {
    return;
  }
  cancelMidiIrps();
  for (ULONG i = 0; i < mMidiIrpCount; ++i) {
    IoFreeIrp(mMidiIrps[i].irp);
    mMidiIrps[i] = MidiIrpSlot{};
  }
  mMidiIrpCount = 0;
}

NTSTATUS VLKernelDevice::sendPooledUrb(KSPIN_LOCK& lock, PURB urb, PIRP clientIrp) {
  clientIrp->IoStatus.Information = 0;
  if (!canAcceptIoRequests()) {
    clientIrp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    IoCompleteRequest(clientIrp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
  }
  ioIncrement();
  MidiIrpSlot* slot = nullptr;
  KIRQL irql;
  // Finding a free slot and marking it is one step only under this lock, so sends that share the
  // pool must pass the same one.
  KeAcquireSpinLock(&lock, &irql);
  for (ULONG i = 0; i < mMidiIrpCount && slot == nullptr; ++i) {
    if (mMidiIrps[i].inUse == 0) {
      slot = &mMidiIrps[i];
      slot->inUse = 1;
    }
  }
  KeReleaseSpinLock(&lock, irql);
  if (slot == nullptr) {
    ioDecrement();
    clientIrp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    IoCompleteRequest(clientIrp, IO_NO_INCREMENT);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  slot->clientIrp = clientIrp;
  if (InterlockedIncrement(&mMidiIrpsOut) == 1) {
    KeClearEvent(&mMidiIrpsIdle);
  }
  PIRP irp = slot->irp;
  // Resets what the last use left in the IRP, including the Cancel flag that the completion reads.
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, onMidiIrpComplete, slot, TRUE, TRUE, TRUE);
  // Marked before the call, since the completion may end the client's IRP before IoCallDriver
  // returns; for the same reason the result is STATUS_PENDING whatever the call returned.
  IoMarkIrpPending(clientIrp);
  IoCallDriver(m_pLowerDriver, irp);
  return STATUS_PENDING;
}

NTSTATUS VLKernelDevice::onMidiIrpComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto& slot = *static_cast<MidiIrpSlot*>(context);
  VLKernelDevice& device = *slot.device;
  if (PIRP client = slot.clientIrp) {
    slot.clientIrp = nullptr;
    client->IoStatus = irp->IoStatus;
    // A cancel overrides the status and byte count that the lower driver reported.
    if (irp->Cancel) {
      client->IoStatus.Status = STATUS_CANCELLED;
      client->IoStatus.Information = 0;
    }
    IoCompleteRequest(client, IO_NO_INCREMENT);
  }
  InterlockedExchange(&slot.inUse, 0);
  device.ioDecrement();
  // Last: a waiting free may release the pool once the event is set.
  if (InterlockedDecrement(&device.mMidiIrpsOut) == 0) {
    KeSetEvent(&device.mMidiIrpsIdle, 0, FALSE);
  }
  // Stops the I/O manager's completion of this IRP, which the pool keeps for reuse.
  return STATUS_MORE_PROCESSING_REQUIRED;
}
