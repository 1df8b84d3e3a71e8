/*
 * Gives a buffered IRP one nonpaged block that carries the input to the driver and the output
 * back, and frees it again. IRP_DEALLOCATE_BUFFER marks that the IRP owns such a block, so
 * freeSystemBuffer does nothing for an IRP without one or when called a second time.
 */
#include "SystemBuffer.h"

#include <cstring>

#include "PoolInternal.h"
#include "nt/DriverContext.h"
#include "nt/GuardedAccess.h"
#include "nt/IoControl.h"
#include "nt/SystemBufferFill.h"

namespace nt::detail {
namespace {

// "SysB": the tag of system buffers.
constexpr ULONG kSystemBufferTag = 0x42737953;

}  // namespace

NTSTATUS attachSystemBuffer(PIRP irp, const void* input, ULONG inputLength, ULONG outputLength,
                            KPROCESSOR_MODE inputMode, const char* service, const void* caller) {
  const ULONG bytes = inputLength > outputLength ? inputLength : outputLength;
  if (bytes == 0) {
    return STATUS_SUCCESS;
  }
  auto* buffer = static_cast<BYTE*>(poolAllocate(NonPagedPool, bytes, kSystemBufferTag, service, caller));
  if (buffer == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Attached before the input is copied, so that a failed copy can undo everything through
  // freeSystemBuffer.
  irp->AssociatedIrp.SystemBuffer = buffer;
  irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  if (outputLength > 0) {
    irp->Flags |= IRP_INPUT_OPERATION;
  }
  // With 8 bytes of input and 32 of output, the block has 32 bytes and the last 24 get the fill.
  std::memset(buffer + inputLength, kSystemBufferFill, bytes - inputLength);
  if (inputMode == UserMode) {
    if (const NTSTATUS status = guardedCopyFromUser(buffer, input, inputLength); !NT_SUCCESS(status)) {
      freeSystemBuffer(irp);
      return status;
    }
  } else if (inputLength > 0) {
    std::memcpy(buffer, input, inputLength);
  }
  return STATUS_SUCCESS;
}

void freeSystemBuffer(PIRP irp) {
  if ((irp->Flags & IRP_DEALLOCATE_BUFFER) == 0) {
    return;
  }
  // Attributes the free to the kernel, whichever driver is current.
  DriverScope kernel(DriverId::kernel);
  poolFree(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag, true, "IoCompleteRequest", __builtin_return_address(0));
  irp->AssociatedIrp.SystemBuffer = nullptr;
  irp->Flags &= ~(IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | IRP_INPUT_OPERATION);
}

}  // namespace nt::detail
