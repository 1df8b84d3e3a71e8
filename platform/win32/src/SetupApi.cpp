/*
 * Lists the enabled device interfaces of one class and hands out their paths. SetupDiGetClassDevsA
 * takes a snapshot into a DeviceInfoSet and returns a handle to it. SetupDiEnumDeviceInterfaces
 * turns an index into a record whose Reserved field points back at the entry, and
 * SetupDiGetDeviceInterfaceDetailA uses that field to deliver the path and device node. The set
 * stays in the process's handle table until SetupDiDestroyDeviceInfoList closes it.
 */
#include "win32/SetupApi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DevNodes.h"
#include "DevicePaths.h"
#include "HandleLookup.h"
#include "machine/KernelObject.h"
#include "machine/Process.h"
#include "nt/DeviceInstances.h"

namespace {

struct InterfaceEntry {
  std::string devicePath;
  DWORD devNode;
};

// A snapshot of the enabled interfaces of one class.
class DeviceInfoSet final : public machine::KernelObject {
 public:
  DeviceInfoSet(const GUID& interfaceClass, std::vector<InterfaceEntry> entries)
      : mClass(interfaceClass), mEntries(std::move(entries)) {}

  const GUID& interfaceClass() const { return mClass; }
  const std::vector<InterfaceEntry>& entries() const { return mEntries; }

 private:
  const GUID mClass;
  const std::vector<InterfaceEntry> mEntries;
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The exported calls below that take a set name the parameter DeviceInfoSet, which hides the
// class, so the lookup by type is done here.
std::shared_ptr<DeviceInfoSet> setOf(HDEVINFO handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return win32::lookupHandleAs<DeviceInfoSet>(handle);
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR Enumerator, HWND, DWORD Flags) {
  if ((Flags & DIGCF_DEVICEINTERFACE) == 0 || (Flags & DIGCF_ALLCLASSES) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  if (ClassGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (Enumerator != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // A class without enabled interfaces still yields a set; the first enumeration call on it then
  // reports ERROR_NO_MORE_ITEMS.
  std::vector<InterfaceEntry> entries;
  for (const std::u16string& path : nt::enabledDeviceInterfaces(*ClassGuid)) {
    entries.push_back({win32::devicePathOf(path), win32::devNodeOfInterface(path)});
  }
  HANDLE set = win32::insertHandle(std::make_shared<DeviceInfoSet>(*ClassGuid, std::move(entries)));
  SetLastError(ERROR_SUCCESS);
  return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  const auto set = setOf(DeviceInfoSet);
  if (!set) {
    return FALSE;
  }
  if (InterfaceClassGuid == nullptr || DeviceInfoData != nullptr || DeviceInterfaceData == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return fail(ERROR_INVALID_USER_BUFFER);
  }
  // Asking for another class than the one the set was built for ends the enumeration, just like an
  // index past the end.
  if (!IsEqualGUID(*InterfaceClassGuid, set->interfaceClass()) || MemberIndex >= set->entries().size()) {
    return fail(ERROR_NO_MORE_ITEMS);
  }
  DeviceInterfaceData->InterfaceClassGuid = set->interfaceClass();
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  // Stored one higher than the index, so a zeroed record cannot pass for the first entry:
  // MemberIndex 0 is stored as 1 and read back as entries()[0].
  DeviceInterfaceData->Reserved = static_cast<ULONG_PTR>(MemberIndex) + 1;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, DWORD* RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  const auto set = setOf(DeviceInfoSet);
  if (!set) {
    return FALSE;
  }
  if (DeviceInterfaceData == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // cbSize must be the size of the fixed structure, not of the whole buffer. The buffer's length
  // is tested before its cbSize is read, because a shorter buffer would not hold that field. A
  // null buffer must come with size 0.
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) ||
      (DeviceInterfaceDetailData == nullptr && DeviceInterfaceDetailDataSize != 0) ||
      (DeviceInterfaceDetailData != nullptr &&
       (DeviceInterfaceDetailDataSize < sizeof(DWORD) ||
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)))) {
    return fail(ERROR_INVALID_USER_BUFFER);
  }
  const ULONG_PTR index = DeviceInterfaceData->Reserved;
  if (index == 0 || index > set->entries().size() ||
      !IsEqualGUID(DeviceInterfaceData->InterfaceClassGuid, set->interfaceClass())) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const InterfaceEntry& entry = set->entries()[index - 1];
  // Counted from the offset of DevicePath and not from sizeof, which may include padding. With the
  // offset at 4, a path of 60 characters needs 4 + 60 + 1 = 65 bytes.
  const std::size_t needed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + entry.devicePath.size() + 1;
  if (RequiredSize != nullptr) {
    *RequiredSize = static_cast<DWORD>(needed);
  }
  // The usual first call, with a null buffer and size 0, ends here with the needed size in
  // RequiredSize.
  if (DeviceInterfaceDetailData == nullptr || DeviceInterfaceDetailDataSize < needed) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, entry.devicePath.c_str(), entry.devicePath.size() + 1);
  if (DeviceInfoData != nullptr) {
    DeviceInfoData->ClassGuid = GUID{};
    DeviceInfoData->DevInst = entry.devNode;
    DeviceInfoData->Reserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (!setOf(DeviceInfoSet)) {
    return FALSE;
  }
  machine::Process::current().handles().close(DeviceInfoSet);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
