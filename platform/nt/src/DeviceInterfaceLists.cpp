// The lists of a class's interfaces and the registry keys of single interfaces.
#include <cstring>
#include <string>
#include <vector>

#include "DeviceInterfaces.h"
#include "PoolInternal.h"
#include "machine/Registry.h"
#include "nt/DeviceInterface.h"
#include "nt/GuidText.h"
#include "nt/KernelRules.h"
#include "nt/ZwRegistry.h"

namespace {

// Ends with a separator, so the class can follow directly.
constexpr char16_t kDeviceClasses[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\";
constexpr char16_t kDosPrefix[] = u"\\??\\";

char16_t foldCase(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Compares whole paths without regard to the case of a to z, which lets a driver pass the path in
// another case than the registered one.
bool equalFolded(std::u16string_view first, std::u16string_view second) {
  if (first.size() != second.size()) {
    return false;
  }
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (foldCase(first[i]) != foldCase(second[i])) {
      return false;
    }
  }
  return true;
}

// The interface's key below the device classes: "{class}\##?#...#{class}\#reference\Device Parameters".
std::u16string interfaceKeyPath(const nt::detail::InterfaceRecord& record) {
  const std::u16string_view base = std::u16string_view(record.path).substr(0, record.baseLength);
  const std::u16string_view reference =
      record.path.size() > record.baseLength ? std::u16string_view(record.path).substr(record.baseLength + 1) : u"";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + std::u16string at -O2 and above.
  std::u16string key(kDeviceClasses);
  key += nt::guidText(record.interfaceClass);
  key += u"\\##?#";
  key += base.substr(std::char_traits<char16_t>::length(kDosPrefix));
  key += u"\\#";
  // Without a reference string this adds nothing, and the element is just "#".
  key += reference;
  key += u"\\Device Parameters";
  return key;
}

}  // namespace

NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceInterfaces", caller);
  if (InterfaceClassGuid == nullptr || SymbolicLinkList == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *SymbolicLinkList = nullptr;
  std::u16string list;
  // The records are copies, so the interface table is not locked while the list is built and its
  // memory allocated.
  for (const nt::detail::InterfaceRecord& record : nt::detail::deviceInterfaceRecords()) {
    // A null device means the interfaces of all devices. Disabled ones are listed only when the
    // flag asks for them.
    const bool wanted = IsEqualGUID(record.interfaceClass, *InterfaceClassGuid) &&
                        (PhysicalDeviceObject == nullptr || record.device == PhysicalDeviceObject) &&
                        (record.enabled || (Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE) != 0);
    if (wanted) {
      list += record.path;
      list += u'\0';
    }
  }
  // An empty string ends the list: the paths "abc" and "defg" take 4 + 5 + 1 = 10 characters, or
  // 20 bytes. With no match the list is this single terminator, and the call still succeeds.
  list += u'\0';
  const SIZE_T bytes = list.size() * sizeof(char16_t);
  auto* buffer = static_cast<PWSTR>(
      nt::detail::poolAllocate(PagedPool, bytes, nt::detail::kUnicodeStringTag, "IoGetDeviceInterfaces", caller));
  if (buffer == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Copied by size and not as a string, because the terminators inside the list would end a string
  // copy after the first path.
  std::memcpy(buffer, list.data(), bytes);
  *SymbolicLinkList = buffer;
  return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                          PHANDLE DeviceInterfaceKey) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceInterfaceRegistryKey", __builtin_return_address(0));
  if (SymbolicLinkName == nullptr || DeviceInterfaceKey == nullptr || SymbolicLinkName->Buffer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *DeviceInterfaceKey = nullptr;
  // The view is built from the byte length, so the driver's string needs no terminator.
  const std::u16string_view path(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR));
  for (const nt::detail::InterfaceRecord& record : nt::detail::deviceInterfaceRecords()) {
    if (!equalFolded(record.path, path)) {
      continue;
    }
    std::u16string key = interfaceKeyPath(record);
    // The key is prepared before the open; if that fails, the result is the same status as for an
    // unknown interface.
    if (!machine::Registry::instance().create(key, true)) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The name points into key and does not own the text, so key must stay alive and unchanged
    // until ZwOpenKey returns.
    UNICODE_STRING name{static_cast<USHORT>(key.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(key.size() * sizeof(WCHAR)), key.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // Paths are unique in the table, so the first match decides and the status of the open is the
    // result.
    return ZwOpenKey(DeviceInterfaceKey, DesiredAccess, &attributes);
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}
