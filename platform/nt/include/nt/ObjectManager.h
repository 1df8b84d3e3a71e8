// The object manager: handles per process, the System process's table for kernel handles, and the references
// that keep an object alive while a driver holds its pointer. Handles of user-mode Win32 objects live in the same
// tables, so a driver references an event handle that a client process created as it references its own.
//
// Kernel handles are marked (their top bit is set); only kernel-mode callers can use them. A driver's object
// pointer (PKEVENT, PETHREAD, the PVOID of ObReferenceObjectByHandle) is the address of the machine object.
#pragma once

#include "nt/KeTypes.h"
#include "nt/NtStatus.h"

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;

// Pass *PsThreadType or *ExEventObjectType, or null for any type.
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;

struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// The calling thread, as a handle every service accepts.
inline HANDLE NtCurrentThread() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

// At IRQL <= APC_LEVEL: *Object receives the handle's object with one reference (drop it with
// ObDereferenceObject), and HandleInformation (may be null) its attributes and granted access. A handle of the
// calling thread's process, or a kernel handle from KernelMode. STATUS_INVALID_HANDLE for a handle that is not open
// there (or a kernel handle from UserMode), STATUS_OBJECT_TYPE_MISMATCH for an object of another type than
// ObjectType, and, for UserMode only, STATUS_ACCESS_DENIED when the handle does not grant every right of
// DesiredAccess. *Object is null on failure.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);

// At IRQL <= DISPATCH_LEVEL: one more or one less reference on an object the object manager holds (one given out
// by ObReferenceObjectByHandle, or a thread object); they return the references left. Referencing anything else,
// or dropping a reference that is not held, is bug check REFERENCE_BY_POINTER.
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
inline LONG_PTR ObReferenceObject(PVOID Object) {
  return ObfReferenceObject(Object);
}
inline LONG_PTR ObDereferenceObject(PVOID Object) {
  return ObfDereferenceObject(Object);
}

// At PASSIVE_LEVEL: closes a handle of the calling process, or a kernel handle. STATUS_INVALID_HANDLE for a handle
// that is not open; a kernel handle that is not open is bug check INVALID_KERNEL_HANDLE.
NTSTATUS ZwClose(HANDLE Handle);
