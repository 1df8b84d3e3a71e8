// Registry values of any type and length, as a user or an installer may leave them, read by a driver that is
// loaded and unloaded for each input: ZwQueryValueKey in each information class into buffers of any size, and
// RtlQueryRegistryValues straight into a number, counted strings and sized buffers. The machine is reset
// between inputs, so every input meets a machine on which its driver is the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "machine/Registry.h"
#include "nt/DriverLoader.h"
#include "nt/MachineReset.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/RtlRegistry.h"
#include "nt/ZwRegistry.h"
#include "vncore/Trace.h"

namespace {

constexpr const char16_t* kServices = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services";
constexpr const char16_t* kValueName = u"Value";

struct Plan {
  ULONG lengths[3];
  ULONG stringType;
};
Plan gPlan;

volatile ULONG gSink;

void queryEachClass(HANDLE key) {
  UNICODE_STRING name{};
  RtlInitUnicodeString(&name, kValueName);
  const KEY_VALUE_INFORMATION_CLASS classes[] = {KeyValueBasicInformation, KeyValueFullInformation,
                                                 KeyValuePartialInformation};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> buffer(gPlan.lengths[i]);
    ULONG result = 0;
    const NTSTATUS status = ZwQueryValueKey(key, &name, classes[i], buffer.data(), gPlan.lengths[i], &result);
    gSink = gSink + static_cast<ULONG>(status) + result;
  }
}

// One DIRECT entry that asks for the type its destination holds: without the check, a value of another type
// written into the destination is the caller's fault, as on the real system.
NTSTATUS queryDirect(const std::u16string& path, void* destination, ULONG type) {
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags =
      RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | type << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  table[0].Name = const_cast<PWSTR>(kValueName);
  table[0].EntryContext = destination;
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr);
}

void queryEachDestination(PUNICODE_STRING registryPath) {
  const std::u16string path(registryPath->Buffer, registryPath->Length / sizeof(WCHAR));
  ULONG number = 0;
  UNICODE_STRING allocated{};
  WCHAR text[16];
  UNICODE_STRING held{0, sizeof(text), text};
  LONG sized[8] = {-static_cast<LONG>(sizeof(sized))};
  LONG withType[8] = {static_cast<LONG>(sizeof(withType))};
  gSink = gSink + static_cast<ULONG>(queryDirect(path, &number, REG_DWORD)) +
          static_cast<ULONG>(queryDirect(path, &allocated, gPlan.stringType)) +
          static_cast<ULONG>(queryDirect(path, &held, gPlan.stringType)) +
          static_cast<ULONG>(queryDirect(path, sized, REG_BINARY)) +
          static_cast<ULONG>(queryDirect(path, withType, REG_BINARY));
  RtlFreeUnicodeString(&allocated);
}

NTSTATUS readingDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) {
    queryEachClass(key);
    ZwClose(key);
  }
  queryEachDestination(registryPath);
  driverObject->DriverUnload = [](PDRIVER_OBJECT) {};
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Core::quietDebugOutput = 1;
  FuzzInput input(data, size);
  const ULONG type = input.below(12);
  for (ULONG& length : gPlan.lengths) {
    length = input.below(64);
  }
  constexpr ULONG kStringTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ};
  gPlan.stringType = kStringTypes[input.below(3)];
  const std::vector<std::uint8_t> bytes = input.rest();

  machine::Registry& registry = machine::Registry::instance();
  const std::u16string service = std::u16string(kServices) + u"\\tarvfuzz";
  auto key = registry.create(service, true);
  if (key == nullptr || key->setValue(kValueName, type, bytes.data(), bytes.size()) != machine::RegistryStatus::ok) {
    __builtin_trap();
  }
  nt::LoadedDriver driver("tarvfuzz", readingDriverEntry);
  driver.unload();
  nt::resetMachine();
  return 0;
}
