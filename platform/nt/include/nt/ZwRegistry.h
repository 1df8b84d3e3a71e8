// Registry keys and values through handles, over the machine's one registry tree (machine/Registry.h): names
// match without regard to case, subkeys enumerate in name order, values in the order they were created. A value
// of any type and length can be stored, so readers check both.
//
// Every service runs at PASSIVE_LEVEL. Names are counted strings that are not trusted: a name with an odd length,
// a length above its maximum or a null buffer is STATUS_OBJECT_NAME_INVALID. Key paths are absolute
// ("\Registry\Machine\...") or relative to ObjectAttributes->RootDirectory, an open key; a key handle is a kernel
// handle when the attributes have OBJ_KERNEL_HANDLE. Kernel-mode callers are not checked against the handle's
// rights. A deleted key's handle stays open and every operation on it is STATUS_KEY_DELETED.
//
// The information services fill the caller's buffer as far as it goes: STATUS_BUFFER_TOO_SMALL when even the
// fixed part does not fit, STATUS_BUFFER_OVERFLOW when the fixed part fits and the rest does not (a basic record
// then carries as much of the name as fits, the others no name or data), and *ResultLength is always the size the
// whole record needs.
#pragma once

#include "nt/KeTypes.h"
#include "nt/NtStatus.h"
#include "nt/ObjectAttributes.h"
#include "nt/RtlString.h"
#include "platform/Layout.h"

inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_MULTI_SZ = 7;
inline constexpr ULONG REG_QWORD = 11;

// Accepted; every key of the machine's tree lives as long as the tree.
inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
inline constexpr ULONG REG_OPTION_VOLATILE = 1;

inline constexpr ULONG REG_CREATED_NEW_KEY = 1;
inline constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

// Key rights.
inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
inline constexpr ACCESS_MASK KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr ACCESS_MASK KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

enum KEY_INFORMATION_CLASS { KeyBasicInformation = 0 };

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

// The records are variable-length: the name or data continues past the declared array. LastWriteTime is 0 (the
// machine's tree keeps no times).
struct KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;
  WCHAR Name[1];
};
struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;
  WCHAR Name[1];
};
// The data starts at DataOffset, after the name, on a 4-byte boundary.
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
};
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_BASIC_INFORMATION = KEY_BASIC_INFORMATION*;
using PKEY_VALUE_BASIC_INFORMATION = KEY_VALUE_BASIC_INFORMATION*;
using PKEY_VALUE_FULL_INFORMATION = KEY_VALUE_FULL_INFORMATION*;
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
LAYOUT_OFFSET(KEY_BASIC_INFORMATION, Name, 16);
LAYOUT_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name, 12);
LAYOUT_OFFSET(KEY_VALUE_FULL_INFORMATION, Name, 20);
LAYOUT_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data, 12);

// Opens or creates the key; the keys above it must exist (STATUS_OBJECT_NAME_NOT_FOUND otherwise). Disposition
// (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. TitleIndex and Class are ignored.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// STATUS_OBJECT_NAME_NOT_FOUND for a key that does not exist.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);

// STATUS_OBJECT_NAME_NOT_FOUND for a value that does not exist.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength);
// Stores DataSize bytes of Type, whatever they hold; TitleIndex is ignored.
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);
// STATUS_CANNOT_DELETE while the key has subkeys (and for "\Registry" and its two hives). The handle stays open.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
// The Index-th subkey in name order, or the Index-th value in creation order; STATUS_NO_MORE_ENTRIES past the last.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                        ULONG Length, PULONG ResultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
