// Small kernel services that the rest of the driver shares: a wait with a millisecond time-out and an IRQL check,
// null-safe object references, referencing a client's event handle, paged allocations, UTF-16 to 8-bit text and
// the log names of plug-and-play minor codes.
#pragma once

#include "nt/KeEvent.h"
#include "nt/NtStatus.h"
#include "nt/RtlString.h"
#include "platform/WinTypes.h"

// Waits on a dispatcher object for timeoutMs milliseconds (negative: without limit; 0: only tests the object).
// Returns the wait's status: STATUS_SUCCESS when signalled, STATUS_TIMEOUT. Above PASSIVE_LEVEL only a zero
// time-out up to DISPATCH_LEVEL is allowed; any other wait is refused with a log line naming callerId and
// answers STATUS_SUCCESS as well, so a caller that must know tests the object itself.
NTSTATUS KeWaitForEvent(PVOID object, LONG timeoutMs, LONG callerId);

// One reference more or less on an object the object manager holds; nothing for null. The tag names the caller.
// Up to DISPATCH_LEVEL.
void keReferenceObject(PVOID object, const char* tag);
void keDereferenceObject(PVOID object, const char* tag);

// The event behind an event handle of the calling client process, referenced for the kernel (drop it with
// keDereferenceObject), or null: for a zero handle, a handle the process does not hold, a kernel handle, an object
// that is no event, or a handle without EVENT_MODIFY_STATE, and always from a system thread. Call it only in the
// client's own thread (the thread of the client's request), at PASSIVE_LEVEL.
PKEVENT keReferenceObjectByHandle(HANDLE handle);

// Paged pool (free with ExFreePool); null at DISPATCH_LEVEL, where paged memory must not be touched.
PVOID keAllocatePaged(SIZE_T size);

// The counted UTF-16 text converted to the 8-bit code page in a new zero-filled buffer of the text's bytes plus a
// terminator (an odd last byte is no character and is dropped). The result is always terminated; a conversion that
// needs more room than that keeps the whole characters that fit. Both sizes receive the buffer's size, or 0 when the
// result is null: for a null text, no pool, or a conversion that fails. size32 may be null. Below DISPATCH_LEVEL;
// the caller frees the text with ExFreePool.
CHAR* keWideToAnsi(PCUNICODE_STRING text, USHORT* size16, ULONG* size32);

// The name of a plug-and-play minor code for log lines; "Unknown PNP Code" (and a log line) for codes without one.
const char* keGetPnpCodeText(ULONG minorCode);
