// Internal: the system buffer of a buffered request.
#pragma once

#include "nt/Irp.h"
#include "nt/ProcessorMode.h"
#include "nt/SystemBufferFill.h"
#include "platform/WinTypes.h"

namespace nt::detail {

// Gives irp a system buffer of max(inputLength, outputLength) bytes (none when both are 0) that holds the input, read
// from a user address of the calling process with a guarded copy when inputMode is UserMode, the rest filled with
// kSystemBufferFill, and sets the buffered IRP flags. The buffer is attributed as poolAllocate does for caller.
// STATUS_INSUFFICIENT_RESOURCES when pool runs out, STATUS_ACCESS_VIOLATION when the input cannot be read (the
// buffer is then gone).
NTSTATUS attachSystemBuffer(PIRP irp, const void* input, ULONG inputLength, ULONG outputLength,
                            KPROCESSOR_MODE inputMode, const char* service, const void* caller);

// Frees the system buffer of irp, when it has one, as the kernel.
void freeSystemBuffer(PIRP irp);

}  // namespace nt::detail
