// Reading and writing registry values by path, at PASSIVE_LEVEL.
#pragma once

#include "nt/NtStatus.h"
#include "nt/RtlString.h"
#include "nt/ZwRegistry.h"

// RelativeTo: Path is absolute, or relative to the services or control key of the current control set; with
// RTL_REGISTRY_OPTIONAL a missing key reads as a key without values.
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
inline constexpr ULONG RTL_REGISTRY_SERVICES = 1;
inline constexpr ULONG RTL_REGISTRY_CONTROL = 2;
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;

// Query table flags. Tables that ask for subkeys, the top key, deletion or every value of a key (a null Name)
// are STATUS_INVALID_PARAMETER here.
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
// With DIRECT: the value must be of the type in the flags' top byte (type << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT),
// else the query fails with STATUS_OBJECT_TYPE_MISMATCH and the destination stays as it was.
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;

using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                                 PVOID Context, PVOID EntryContext);

// One value to read; the table ends with an entry whose QueryRoutine and Name are both null.
struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Reads each entry's value from the key at RelativeTo + Path, in table order. A missing value takes the entry's
// default (DefaultType other than REG_NONE; a DefaultLength of 0 for a string default measures it), is
// STATUS_OBJECT_NAME_NOT_FOUND with RTL_QUERY_REGISTRY_REQUIRED, and is skipped otherwise. The value goes to:
// - QueryRoutine(Name, type, data, length, Context, EntryContext), whose failure ends the query with its status; a
//   REG_MULTI_SZ value is passed one REG_SZ string at a time unless RTL_QUERY_REGISTRY_NOEXPAND. String data is
//   followed by a terminator beyond ValueLength.
// - with RTL_QUERY_REGISTRY_DIRECT, EntryContext: for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ a UNICODE_STRING
//   (with a null Buffer one is allocated from paged pool for the caller, to free with RtlFreeUnicodeString;
//   otherwise STATUS_BUFFER_TOO_SMALL when text and terminator exceed MaximumLength); other data of at most 4
//   bytes is copied to EntryContext; longer data needs a buffer that starts with its size as a LONG: a negative
//   size -n takes the data alone in n bytes, a positive size n takes the length, the type and then the data
//   (STATUS_BUFFER_TOO_SMALL when it does not fit). The destination is not checked against the value's type
//   unless RTL_QUERY_REGISTRY_TYPECHECK asks for it.
// REG_EXPAND_SZ values are not expanded; Environment is ignored.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);

// Stores the value, creating the final key of the path (the keys above it must exist: STATUS_OBJECT_NAME_NOT_FOUND).
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength);
