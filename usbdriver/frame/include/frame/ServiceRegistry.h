// The driver's registry places: the service key path that DriverEntry was given (copied with a bound), the
// driver's root key and its subkeys, and the DWORD values kept there. All at PASSIVE_LEVEL.
#pragma once

#include "nt/NtStatus.h"
#include "nt/RtlString.h"

inline constexpr ULONG kRegistryPathChars = 1023;  // the copy's limit, without its terminator
inline constexpr PCWSTR kDriverRootKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK";
inline constexpr PCWSTR kDriverParametersKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\Parameters";
inline constexpr PCWSTR kDriverMmeKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\Parameters\\MME";

// Copies at most kRegistryPathChars characters of path (whatever its Length says) into the driver's zeroed copy;
// null or a path without buffer leaves the copy empty.
void setServiceKeyPath(PCUNICODE_STRING path);
// The copy, terminated.
PCWSTR serviceKeyPath();

// The DWORD value of an absolute key path; fallback when the key or value is missing or not 4 bytes.
ULONG readRegistryDword(PCWSTR keyPath, PCWSTR valueName, ULONG fallback);
// Stores the DWORD value, creating the last key of the path; a failure is logged and returned.
NTSTATUS writeRegistryDword(PCWSTR keyPath, PCWSTR valueName, ULONG value);
