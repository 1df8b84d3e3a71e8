#include "frame/ServiceRegistry.h"

#include <cstring>

#include "nt/RtlRegistry.h"
#include "vncore/Trace.h"

namespace {

WCHAR sServiceKeyPath[kRegistryPathChars + 1];

}  // namespace

void setServiceKeyPath(PCUNICODE_STRING path) {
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
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = const_cast<PWSTR>(valueName);
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &value;
  table[0].DefaultLength = sizeof(value);
  if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, keyPath, table, nullptr,
                                         nullptr))) {
    return fallback;
  }
  return value;
}

NTSTATUS writeRegistryDword(PCWSTR keyPath, PCWSTR valueName, ULONG value) {
  const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath, valueName, REG_DWORD, &value,
                                                sizeof(value));
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("%s RtlWriteRegistryValue failed:%08X\n", "writeRegistryDword", static_cast<unsigned>(status));
  }
  return status;
}
