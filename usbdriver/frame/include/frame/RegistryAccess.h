// Registry values by absolute path, at PASSIVE_LEVEL. Values are untrusted: a reader takes only a value of
// the expected type and size; any other value is logged and reads as the default (or as not there). A
// missing key or value reads as the default, silently. Writers create the final key of the path and log
// their failures.
#pragma once

#include <cstdint>

#include "nt/RtlString.h"

// The REG_DWORD value, or the default.
ULONG registryGetLong(PCWSTR path, PCWSTR name, ULONG defaultValue);
// The REG_DWORD value when it lies in minimum..maximum; a value out of range is logged and reads as the default.
ULONG registryGetLongInRange(PCWSTR path, PCWSTR name, ULONG defaultValue, ULONG minimum, ULONG maximum);
// The REG_QWORD value, or the default.
std::uint64_t registryGetQWord(PCWSTR path, PCWSTR name, std::uint64_t defaultValue);
// True only for a REG_BINARY value of exactly size bytes, copied to buffer; the buffer is untouched otherwise.
bool registryReadBinary(PCWSTR path, PCWSTR name, void* buffer, ULONG size);

void registrySetLong(PCWSTR path, PCWSTR name, ULONG value);
// Writes the 8-bit text as REG_SZ with its terminator; false when it was not written.
bool registrySetString(PCWSTR path, PCWSTR name, const char* text);
void registryWriteBinary(PCWSTR path, PCWSTR name, const void* data, ULONG length);
