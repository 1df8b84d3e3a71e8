/*
 * Keeps the CPLD byte in the registry, as a REG_DWORD under the key at mpServiceKeyPath.
 * storeCpldByte writes mCpldByte itself, while loadCpldByte only returns what it read and leaves
 * the member to its caller. Without a key path, loading gives 0 and storing does nothing.
 */
#include "engine/VLDevice.h"
#include "nt/RtlRegistry.h"
#include "vncore/Trace.h"

namespace {

constexpr const WCHAR* kCpldValueName = u"MorvelCPLDByte";

}  // namespace

UCHAR VLDevice::loadCpldByte() const {
  if (mpServiceKeyPath == nullptr) {
    return 0;
  }
  ULONG value = 0;
  ULONG fallback = 0;
  // The second, zeroed entry ends the table.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // A value of another type than REG_DWORD is refused and reads as the default.
  table[0].Flags =
      RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = const_cast<PWSTR>(kCpldValueName);
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &fallback;
  table[0].DefaultLength = sizeof(fallback);
  if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, mpServiceKeyPath, table,
                                         nullptr, nullptr))) {
    return 0;
  }
  // Only the low byte counts: 0x1EF reads as 0xEF.
  return static_cast<UCHAR>(value);
}

void VLDevice::storeCpldByte() const {
  if (mpServiceKeyPath == nullptr) {
    return;
  }
  // Widened because REG_DWORD data is four bytes.
  ULONG value = mCpldByte;
  const NTSTATUS status =
      RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, mpServiceKeyPath, kCpldValueName, REG_DWORD, &value, sizeof(value));
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("VLDevice::storeCpldByte failed ntStatus:%08X\n", static_cast<unsigned>(status));
  }
}
