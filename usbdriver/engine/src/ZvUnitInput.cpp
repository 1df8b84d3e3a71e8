// The ZV unit's reads: five requests in flight while running, each completion delivering what it received.
#include <cstring>

#include "engine/PipeRB.h"
#include "engine/UsbEndpoint.h"
#include "engine/ZvUnit.h"
#include "nt/IoControl.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "platform/Interlocked.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kEventBytes = 4;
constexpr LONG kResetWaitMs = 2000;

// A pipe request sent and waited for at PASSIVE_LEVEL.
NTSTATUS pipeRequest(PDEVICE_OBJECT lowerDevice, USHORT function, HANDLE pipeHandle) {
  _URB_PIPE_REQUEST urb{};
  UsbBuildPipeRequest(reinterpret_cast<PURB>(&urb), function, pipeHandle);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lowerDevice, nullptr, 0, nullptr, 0, TRUE,
                                           &done, &ioStatus);
  if (irp == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
  const NTSTATUS status = IoCallDriver(lowerDevice, irp);
  if (status != STATUS_PENDING) {
    return status;
  }
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(kResetWaitMs) * 10000;
  if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
    IoCancelIrp(irp);
    // Waits without a limit, since even a cancelled request goes on using the stack frame until it
    // completes.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return ioStatus.Status;
}

}  // namespace

// The count is raised before the call because completion may run inside it. With all three TRUE
// flags the completion routine also runs on error and on cancel, so a failed status is only logged
// here; onReadComplete releases the count.
void ZV::send(PipeRB& rb, PIRP irp, PIO_COMPLETION_ROUTINE routine) {
  InterlockedIncrement(&mPending);
  IoSetCompletionRoutine(irp, routine, &rb, TRUE, TRUE, TRUE);
  const NTSTATUS status = IoCallDriver(mpLowerDevice, irp);
  if (status != STATUS_SUCCESS && status != STATUS_PENDING) {
    Core::debugPrint("ZV IoCallDriver returned:%08X\n", static_cast<unsigned>(status));
  }
}

// Issues at most one read, with the first request that can be taken. Finding none is normal and
// not an error.
void ZV::readNext() {
  if (!isRunning()) {
    return;
  }
  PipeRB* rb = nullptr;
  for (PipeRB* candidate : mpReadRequests) {
    if (candidate != nullptr && candidate->use(0)) {
      rb = candidate;
      break;
    }
  }
  if (rb == nullptr) {
    return;
  }
  PIRP irp = nullptr;
  if (mpInEndpoint != nullptr && mpInEndpoint->pipeHandle() != nullptr && mpLowerDevice != nullptr) {
    irp = rb->prepareRead(mReadSize, mpInEndpoint->pipeHandle());
  }
  if (irp == nullptr) {
    // No IRP was built, so no completion will come, and the request has to be given back here.
    rb->unuse();
    return;
  }
  send(*rb, irp, readCompletion);
}

NTSTATUS ZV::readCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* rb = static_cast<PipeRB*>(context);
  static_cast<ZV*>(rb->owner())->onReadComplete(irp, *rb);
  // Stops the I/O manager from completing the IRP any further, as it belongs to the request and is
  // used again.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A read that failed or was cancelled is not reissued, so the number in flight shrinks until
// resetInPipe or a new start fills it up.
void ZV::onReadComplete(PIRP irp, PipeRB& rb) {
  // Both values are taken before the request is released, since the next read may reuse the IRP.
  const bool cancelled = irp->Cancel != FALSE;
  const NTSTATUS status = irp->IoStatus.Status;
  if (mReadForm == ZvReadForm::acr) {
    Core::debugPrint("ZV::inACR_M4_M4_C1\n");
  }
  if (!cancelled && !NT_SUCCESS(status) && rb.transfer().Hdr.Status == USBD_STATUS_HALTED &&
      InterlockedCompareExchange(&mbHalted, 1, 0) == 0) {
    mOwner.onZvInPipeHalted();
  }
  if (!cancelled && NT_SUCCESS(status)) {
    ULONG received = rb.transfer().TransferBufferLength;
    if (received > mReadSize) {
      received = mReadSize;
    }
    deliver(rb, received);
    // Released first, so that the next read can take this request: all five stay in flight.
    rb.unuse();
    readNext();
  } else {
    rb.unuse();
  }
  // Comes last: a follow-up read has taken its own count by now, and once the count drops to zero
  // a waiting stop may go on and tear the unit down.
  pendingRelease();
}

void ZV::deliver(PipeRB& rb, ULONG received) {
  UCHAR* data = rb.getData();
  switch (mReadForm) {
    case ZvReadForm::regularMidi:
      mOwner.onZvMidiInput(ZvInputForm::packets, data, received);
      return;
    case ZvReadForm::tq481:
      // Only whole events are parsed: 10 received bytes give two events, and the last two bytes
      // are ignored.
      for (ULONG at = 0; at + kEventBytes <= received; at += kEventBytes) {
        tq481ParseMidi(data + at);
      }
      return;
    default:
      break;
  }
  // The fixed forms carry no length: what the transfer did not fill reads as filler, not as an older read.
  if (received < kReadBytes) {
    // The fill stays within the buffer because received is at most mReadSize, which is no larger
    // than kReadBytes.
    std::memset(data + received, kFillByte, kReadBytes - received);
  }
  const ZvInputForm form = mReadForm == ZvReadForm::acr       ? ZvInputForm::eightByte
                           : mReadForm == ZvReadForm::lowRate ? ZvInputForm::fourByte
                                                              : ZvInputForm::oneByte;
  mOwner.onZvMidiInput(form, data, received);
}

// Clears a stalled input pipe; without a recorded halt it does nothing. The two requests block,
// hence the check for PASSIVE_LEVEL.
void ZV::resetInPipe(bool restart) {
  if (mpLowerDevice == nullptr || !isHalted()) {
    return;
  }
  if (mpInEndpoint != nullptr && mpInEndpoint->pipeHandle() != nullptr && KeGetCurrentIrql() == PASSIVE_LEVEL) {
    // Aborting first takes the outstanding reads off the pipe before it is reset. Its result is
    // ignored, and only the status of the reset decides whether reads start again.
    pipeRequest(mpLowerDevice, URB_FUNCTION_ABORT_PIPE, mpInEndpoint->pipeHandle());
    const NTSTATUS status =
        pipeRequest(mpLowerDevice, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, mpInEndpoint->pipeHandle());
    InterlockedExchange(&mbHalted, 0);
    if (NT_SUCCESS(status) && restart) {
      for (ULONG i = 0; i < kReadRequests; ++i) {
        // readNext refuses while the unit is not running, so a restart after a stop sends nothing.
        readNext();
      }
    }
  }
  InterlockedExchange(&mbHalted, 0);
}
