/*
 * Keeps the path of the driver's service key and reads and writes DWORD values under absolute key
 * paths. setServiceKeyPath() copies the path into one static buffer and serviceKeyPath() returns a
 * pointer to that buffer, so it reads as empty until the first set, and a later set changes the
 * text behind pointers already given out. A read falls back to the caller's value, while a write
 * first creates the missing keys on its path.
 */
#include "frame/ServiceRegistry.h"

#include <cstring>

#include "nt/DbgPrint.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/RtlRegistry.h"
#include "nt/ZwRegistry.h"

namespace {

WCHAR sServiceKeyPath[kRegistryPathChars + 1];

// Opens the key, creating it and every missing key above it; the path is absolute, "\REGISTRY\..." .
NTSTATUS createKeyPath(PCWSTR keyPath, HANDLE* key) {
  if (keyPath == nullptr || keyPath[0] == 0) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  WCHAR prefix[kRegistryPathChars + 1];
  // Starts behind the leading backslash and stops at each further one and at the end: "\A\B" gives
  // the prefixes "\A" and then "\A\B".
  for (ULONG length = 1; length <= kRegistryPathChars; ++length) {
    const WCHAR next = keyPath[length];
    if (next != u'\\' && next != 0) {
      continue;
    }
    std::memcpy(prefix, keyPath, length * sizeof(WCHAR));
    prefix[length] = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, prefix);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE handle = nullptr;
    // The first levels ("\REGISTRY", "\REGISTRY\Machine") exist and cannot be created.
    const NTSTATUS status = ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr);
    // Only the last key decides the result. Failures further up are passed over, and if one
    // matters, this last creation fails as well.
    if (next == 0) {
      *key = NT_SUCCESS(status) ? handle : nullptr;
      return status;
    }
    if (NT_SUCCESS(status)) {
      ZwClose(handle);
    }
  }
  // Reached when the path has more than kRegistryPathChars characters.
  return STATUS_OBJECT_NAME_INVALID;
}

}  // namespace

void setServiceKeyPath(PCUNICODE_STRING path) {
  // Clearing the whole buffer makes a null path read as empty and supplies the terminator, which a
  // UNICODE_STRING need not have.
  std::memset(sServiceKeyPath, 0, sizeof(sServiceKeyPath));
  if (path == nullptr || path->Buffer == nullptr) {
    return;
  }
  ULONG chars = path->Length / sizeof(WCHAR);
  if (chars > kRegistryPathChars) {
    chars = kRegistryPathChars;
  }
  std::memcpy(sServiceKeyPath, path->Buffer, chars * sizeof(WCHAR));
}

PCWSTR serviceKeyPath() {
  return sServiceKeyPath;
}

ULONG readRegistryDword(PCWSTR keyPath, PCWSTR valueName, ULONG fallback) {
  ULONG value = fallback;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // Direct mode writes the data straight into value, and the type check keeps data of another type
  // from being stored there.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = const_cast<PWSTR>(valueName);
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  // The default data is value itself, which already holds the fallback, so a missing value yields
  // the fallback.
  table[0].DefaultData = &value;
  table[0].DefaultLength = sizeof(value);
  if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, keyPath, table, nullptr,
                                         nullptr))) {
    DbgPrint("WARNING registryGetLong failed %ws %ws default:%d\n", keyPath, valueName, fallback);
    return fallback;
  }
  return value;
}

NTSTATUS writeRegistryDword(PCWSTR keyPath, PCWSTR valueName, ULONG value) {
  HANDLE key = nullptr;
  NTSTATUS status = createKeyPath(keyPath, &key);
  if (NT_SUCCESS(status)) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    status = ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof(value));
    ZwClose(key);
  }
  if (!NT_SUCCESS(status)) {
    DbgPrint("WARNING registrySetLong failed %ws %ws value:%d error:%08X\n", keyPath, valueName, value, status);
  }
  return status;
}
