// The attributes that name an object when a kernel service opens or creates it.
#pragma once

#include "nt/KeTypes.h"
#include "nt/RtlString.h"

// Names compare without regard to case (the registry always does).
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
// The handle goes into the System process's table, where only kernel-mode callers can use it; otherwise it goes
// into the table of the calling thread's process.
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  // An open object that ObjectName is relative to, or null for an absolute name.
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PVOID securityDescriptor) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = securityDescriptor;
  attributes->SecurityQualityOfService = nullptr;
}
