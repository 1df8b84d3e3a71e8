// References on kernel objects: null-safe references on an object the object manager holds, and the event
// behind a client's event handle.
#pragma once

#include "nt/KeEvent.h"
#include "platform/WinTypes.h"

// One reference more or less on an object the object manager holds; nothing for null. The tag names the caller.
// Up to DISPATCH_LEVEL.
void keReferenceObject(PVOID object, const char* tag);
void keDereferenceObject(PVOID object, const char* tag);

// The event behind an event handle of the calling client process, referenced for the kernel (drop it with
// keDereferenceObject), or null: for a zero handle, a handle the process does not hold, a kernel handle, an object
// that is no event, or a handle without EVENT_MODIFY_STATE, and always from a system thread. Call it only in the
// client's own thread (the thread of the client's request), at PASSIVE_LEVEL.
PKEVENT keReferenceObjectByHandle(HANDLE handle);
