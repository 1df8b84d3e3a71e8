// The log lines of a completed interrupt audio transfer: how it ended, and for a refused request the fields of
// its URB. The lines of a failed transfer are rate limited: in an error state every completion fails.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

namespace {

// The URB's fields, or zeros for a block without transfer memory.
_URB_BULK_OR_INTERRUPT_TRANSFER urbOf(const AudioInterruptRB& block) {
  return block.hasMemory() ? block.transfer() : _URB_BULK_OR_INTERRUPT_TRANSFER{};
}

// Runs just for an input transfer refused with STATUS_INVALID_PARAMETER, where the fields of the
// request are the clue to the refusal. The pointers are printed as values and not followed.
void logUrbFields(const _URB_BULK_OR_INTERRUPT_TRANSFER& urb) {
  Core::debugPrint("Hdr.Length :%d\n", static_cast<int>(urb.Hdr.Length));
  Core::debugPrint("Hdr.Function :%d\n", static_cast<int>(urb.Hdr.Function));
  Core::debugPrint("TransferBufferMDL  :%p\n", static_cast<void*>(urb.TransferBufferMDL));
  Core::debugPrint("TransferFlags  :%08X\n", static_cast<unsigned>(urb.TransferFlags));
  Core::debugPrint("UrbLink  :%p\n", static_cast<void*>(urb.UrbLink));
  Core::debugPrint("PipeHandle  :%p\n", static_cast<void*>(urb.PipeHandle));
  Core::debugPrint("TransferBufferLength :%d\n", static_cast<int>(urb.TransferBufferLength));
}

}  // namespace

// Reads the IRP and the block's URB, so onInterruptCompletion calls it before it releases the
// block.
void VLDevice::logInterruptInCompletion(const AudioInterruptRB& block, PIRP irp) {
  const NTSTATUS status = irp->IoStatus.Status;
  const int cancelled = irp->Cancel != 0 ? 1 : 0;
  // take() draws on the rate limit, so it stands last: a success, or a pending transfer that was
  // cancelled, returns before it and leaves the allowance for real failures.
  if (NT_SUCCESS(status) || (irp->PendingReturned && cancelled != 0) || !mIsocState.mInRequestErrors.take()) {
    return;
  }
  const _URB_BULK_OR_INTERRUPT_TRANSFER urb = urbOf(block);
  // PendingReturned tells a transfer that failed after the lower driver had queued it from one
  // completed within the send. The first gets a single summary line, the second may get the field
  // dump below.
  if (irp->PendingReturned) {
    Core::debugPrint(
        "...VLDevice::interruptAudioInCompletion Unsuccess IOStatus:%08X Cancel:%d URBStat:%08X URBFlags:%08X "
        "len:%d\n",
        static_cast<unsigned>(status), cancelled, static_cast<unsigned>(urb.Hdr.Status),
        static_cast<unsigned>(urb.Hdr.UsbdFlags), static_cast<int>(urb.TransferBufferLength));
    return;
  }
  Core::debugPrint("...VLDevice::interruptAudioInCompletion RB:%p IRP:%p completed with status:%08X\n",
                   static_cast<const void*>(&block), static_cast<void*>(irp), static_cast<unsigned>(status));
  if (status == STATUS_INVALID_PARAMETER) {
    Core::debugPrint("...invalid parameter\n");
    Core::debugPrint("...VLDevice::interruptAudioInCompletion Unsuccess Cancel:%d URBStat:%08X URBFlags:%08X\n",
                     cancelled, static_cast<unsigned>(urb.Hdr.Status), static_cast<unsigned>(urb.Hdr.UsbdFlags));
    logUrbFields(urb);
  }
}

// Unlike the input side, a success is logged here too when the transfer completed without pending.
void VLDevice::logInterruptOutCompletion(const AudioInterruptRB& block, PIRP irp) {
  const NTSTATUS status = irp->IoStatus.Status;
  if (!irp->PendingReturned) {
    // A success passes on the left test and uses up none of the rate limit; a failure is printed
    // when take() grants it.
    if (NT_SUCCESS(status) || mIsocState.mOutPacketErrors.take()) {
      Core::debugPrint("...VLDevice::interruptAudioOutCompletion IRP:%p completed with status:%08X\n",
                       static_cast<void*>(irp), static_cast<unsigned>(status));
    }
    return;
  }
  // Cancellation is tested before the status, so a cancelled transfer gets its own line and draws
  // nothing from the limit.
  if (irp->Cancel != 0) {
    Core::debugPrint("...VLDevice::interruptAudioOutCompletion STATUS_CANCELED\n");
    return;
  }
  if (NT_SUCCESS(status) || !mIsocState.mOutPacketErrors.take()) {
    return;
  }
  const _URB_BULK_OR_INTERRUPT_TRANSFER urb = urbOf(block);
  Core::debugPrint("%s Irp-Status:%08X Urb-Status:%08X UsbdFlags:%08X TransfBuffLen:%d\n",
                   "VLDevice::interruptAudioOutCompletion", static_cast<unsigned>(status),
                   static_cast<unsigned>(urb.Hdr.Status), static_cast<unsigned>(urb.Hdr.UsbdFlags),
                   static_cast<int>(urb.TransferBufferLength));
}
