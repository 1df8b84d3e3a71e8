/*
 * Keeps the table of device interfaces: paths under which a device can be found by its class.
 * Registration derives the path from the device's instance path, so setDeviceInstancePath has to
 * come first; an interface starts disabled and can be opened only after IoSetDeviceInterfaceState
 * enables it. One lock guards the table, and the observer hears of changes from copies after that
 * lock is released. Deleting a device removes its interfaces, which tells the observer of the
 * enabled ones.
 */
#include "nt/DeviceInterface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceInterfaces.h"
#include "IoDevice.h"
#include "PoolInternal.h"
#include "nt/DeviceInstances.h"
#include "nt/DeviceInterfaceObserver.h"
#include "nt/GuidText.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/UnloadChecks.h"

namespace {

struct Interface {
  PDEVICE_OBJECT device;
  GUID interfaceClass;
  std::u16string path;     // with "\" and the reference string when there is one
  std::size_t baseLength;  // of the path without the reference string
  bool enabled = false;
  nt::DriverId enabledBy = nt::DriverId::kernel;  // must disable it before its unload
};

struct InterfaceTable {
  std::mutex lock;
  std::vector<Interface> interfaces;  // in the order of registration
};

InterfaceTable& table() {
  // Allocated once and not destroyed, so the table stays usable for code that runs while the
  // program's static objects are torn down.
  static auto* const shared = new InterfaceTable;
  return *shared;
}

std::atomic<nt::DeviceInterfaceObserver> gObserver{nullptr};

// Tells the observer of interfaces that changed their enabled state; called with the table unlocked.
void reportChanges(const std::vector<Interface>& changed) {
  // The pointer is loaded once, so a change of observer in between cannot put null in the place of
  // the one tested.
  if (const nt::DeviceInterfaceObserver observer = gObserver.load()) {
    for (const Interface& entry : changed) {
      observer(entry.interfaceClass, entry.path, entry.enabled);
    }
  }
}

// Folds only a to z; other letters must match exactly.
char16_t foldCase(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool equalFolded(std::u16string_view first, std::u16string_view second) {
  return first.size() == second.size() && std::equal(first.begin(), first.end(), second.begin(),
                                                     [](char16_t a, char16_t b) { return foldCase(a) == foldCase(b); });
}

std::u16string_view textOf(const UNICODE_STRING& string) {
  // Length is in bytes, so it is halved for characters: 10 bytes are 5 characters. The view needs
  // no terminator and lives only as long as the string's buffer.
  return string.Buffer == nullptr ? std::u16string_view() : std::u16string_view(string.Buffer, string.Length / 2);
}

// A reference string is one path element: not empty, no separators, at most 255 characters.
bool isReferenceString(std::u16string_view reference) {
  return !reference.empty() && reference.size() <= 255 && reference.find_first_of(u"\\/") == std::u16string_view::npos;
}

std::u16string interfacePath(std::u16string_view instancePath, const GUID& interfaceClass) {
  std::u16string path = u"\\??\\";
  for (char16_t c : instancePath) {
    path += c == u'\\' ? u'#' : c;
  }
  return path + u"#" + nt::guidText(interfaceClass);
}

// Stores path in a new paged-pool buffer of string, attributed to caller.
NTSTATUS copyToNewString(const std::u16string& path, PUNICODE_STRING string, const void* caller) {
  // Includes the terminator, which MaximumLength counts and Length does not: a path of 50
  // characters gives 102 and 100 bytes.
  const SIZE_T bytes = (path.size() + 1) * sizeof(char16_t);
  auto* buffer = static_cast<PWSTR>(
      nt::detail::poolAllocate(PagedPool, bytes, nt::detail::kUnicodeStringTag, "IoRegisterDeviceInterface", caller));
  if (buffer == nullptr) {
    // The string is left as it was when there is no memory.
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memcpy(buffer, path.c_str(), bytes);
  string->Buffer = buffer;
  string->Length = static_cast<USHORT>(path.size() * sizeof(char16_t));
  string->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface", caller);
  nt::detail::IoDevice& device = nt::detail::ioDevice(PhysicalDeviceObject, "IoRegisterDeviceInterface", caller);
  const std::u16string_view reference = ReferenceString != nullptr ? textOf(*ReferenceString) : std::u16string_view();
  // An empty reference string is the same as none; any other must be a valid path element.
  if (!reference.empty() && !isReferenceString(reference)) {
    return STATUS_INVALID_PARAMETER;
  }
  std::u16string path;
  {
    // The instance path and the delete mark are written under this lock, so they are read under
    // it. It is released before the table's lock is taken, and the two are not nested here.
    std::lock_guard guard(nt::detail::deviceStackLock());
    if (device.mInstancePath.empty() || device.mDeletePending) {
      return STATUS_INVALID_DEVICE_REQUEST;
    }
    path = interfacePath(device.mInstancePath, *InterfaceClassGuid);
  }
  // Taken before the reference string is added, so that an open can later tell where the device's
  // part of the path ends.
  const std::size_t baseLength = path.size();
  if (!reference.empty()) {
    path += u'\\';
    path += reference;
  }
  // The lengths have to fit the USHORT fields of UNICODE_STRING: 32766 characters and the
  // terminator are 32767 * 2 = 65534 bytes, and 65535 is the most a USHORT holds.
  if (path.size() > 32766) {
    return STATUS_INVALID_PARAMETER;
  }
  {
    std::lock_guard guard(table().lock);
    const bool known = std::any_of(table().interfaces.begin(), table().interfaces.end(),
                                   [&](const Interface& entry) { return equalFolded(entry.path, path); });
    // Registering the same path again keeps the existing entry with its enabled state, and the
    // caller still gets the path and success.
    if (!known) {
      table().interfaces.push_back({PhysicalDeviceObject, *InterfaceClassGuid, path, baseLength, false});
    }
  }
  // The entry stays in the table even when this fails for lack of memory; a repeated call finds
  // it.
  return copyToNewString(path, SymbolicLinkName, caller);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState", caller);
  const nt::DriverId driver = nt::attributeCall(caller);
  const std::u16string_view path = textOf(*SymbolicLinkName);
  std::vector<Interface> changed;
  {
    std::lock_guard guard(table().lock);
    const auto found = std::find_if(table().interfaces.begin(), table().interfaces.end(),
                                    [&](const Interface& entry) { return equalFolded(entry.path, path); });
    if (found == table().interfaces.end()) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Each nonzero Enable counts as TRUE. Setting the state the interface already has succeeds but
    // is not reported.
    if (found->enabled != (Enable != FALSE)) {
      found->enabled = Enable != FALSE;
      changed.push_back(*found);
    }
    // The last caller becomes responsible, even if the state did not change. The value matters
    // only while the interface is enabled, as deviceInterfacesEnabledBy tests both.
    found->enabledBy = driver;
  }
  // Called without the table's lock: an observer that asks for enabledDeviceInterfaces would
  // otherwise wait for a mutex its own thread holds.
  reportChanges(changed);
  return STATUS_SUCCESS;
}

namespace nt {

void setDeviceInterfaceObserver(DeviceInterfaceObserver observer) {
  gObserver.store(observer);
}

ULONG detail::deviceInterfacesEnabledBy(DriverId driver) {
  std::lock_guard guard(table().lock);
  return static_cast<ULONG>(
      std::count_if(table().interfaces.begin(), table().interfaces.end(),
                    [&](const Interface& entry) { return entry.enabled && entry.enabledBy == driver; }));
}

// Affects only later registrations; paths already in the table keep the instance path they were
// made from.
void setDeviceInstancePath(PDEVICE_OBJECT physicalDevice, std::u16string_view instancePath) {
  const void* caller = __builtin_return_address(0);
  requireIrqlAtMost(PASSIVE_LEVEL, "nt::setDeviceInstancePath", caller);
  detail::IoDevice& device = detail::ioDevice(physicalDevice, "nt::setDeviceInstancePath", caller);
  std::lock_guard guard(detail::deviceStackLock());
  device.mInstancePath = instancePath;
}

// Returns copies in the order of registration, so the result stays valid when the table changes.
std::vector<std::u16string> enabledDeviceInterfaces(const GUID& interfaceClass) {
  std::vector<std::u16string> paths;
  std::lock_guard guard(table().lock);
  for (const Interface& entry : table().interfaces) {
    if (entry.enabled && IsEqualGUID(entry.interfaceClass, interfaceClass)) {
      paths.push_back(entry.path);
    }
  }
  return paths;
}

}  // namespace nt

namespace nt::detail {

PDEVICE_OBJECT referenceInterfaceDevice(std::u16string_view ntPath, std::size_t* nameStart) {
  std::lock_guard guard(table().lock);
  for (const Interface& entry : table().interfaces) {
    const std::size_t length = entry.path.size();
    // Only the start of ntPath is compared, since the name of a file to open may follow the
    // interface's path.
    if (!entry.enabled || ntPath.size() < length || !equalFolded(ntPath.substr(0, length), entry.path)) {
      continue;
    }
    // The match has to end at an element: an interface "...\port1" must not catch "...\port12",
    // where the next character is '2'.
    if (ntPath.size() > length && ntPath[length] != u'\\') {
      continue;
    }
    // The reference is taken while the table is locked. IoDeleteDevice drops its own reference
    // only after removeDeviceInterfaces has had this lock, so a device found here still exists.
    ObReferenceObject(entry.device);
    *nameStart = entry.baseLength;  // the reference string is the start of the open name
    return entry.device;
  }
  return nullptr;
}

std::vector<InterfaceRecord> deviceInterfaceRecords() {
  std::vector<InterfaceRecord> records;
  std::lock_guard guard(table().lock);
  for (const Interface& entry : table().interfaces) {
    records.push_back({entry.device, entry.interfaceClass, entry.path, entry.baseLength, entry.enabled});
  }
  return records;
}

void removeDeviceInterfaces(PDEVICE_OBJECT device) {
  std::vector<Interface> changed;
  {
    std::lock_guard guard(table().lock);
    for (Interface& entry : table().interfaces) {
      if (entry.device == device && entry.enabled) {
        // Marked as disabled before the copy is made, because the observer is passed the state
        // from the copy.
        entry.enabled = false;
        changed.push_back(entry);
      }
    }
    // Removes the device's disabled interfaces too; those go without a report.
    std::erase_if(table().interfaces, [&](const Interface& entry) { return entry.device == device; });
  }
  reportChanges(changed);
}

}  // namespace nt::detail
