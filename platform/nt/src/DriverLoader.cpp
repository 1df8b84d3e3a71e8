/*
 * Loads a driver by building its driver object and calling its entry routine, and unloads it by
 * calling its unload routine and then checking what it left behind. Calls into the driver go
 * through callDriverRoutine() with the driver's id. The driver object and all it points to live
 * together in Objects from construction until unload() deletes them.
 */
#include "nt/DriverLoader.h"

#include <string>

#include "DriverObjects.h"
#include "IoRules.h"
#include "machine/Fatal.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/PoolAccounting.h"
#include "nt/RuleBugCheck.h"
#include "nt/UnloadChecks.h"

namespace nt {

// driverObject points at extension and into the driverName buffer, so this struct must not be
// copied or moved, nor the string changed, while the driver is loaded.
struct LoadedDriver::Objects {
  DRIVER_OBJECT driverObject{};
  DRIVER_EXTENSION extension{};
  std::u16string driverName;
  std::u16string registryPath;
};

namespace {

// The result borrows text's buffer. Lengths are in bytes without a terminator: the 11 characters
// of \Driver\abc give 22.
UNICODE_STRING stringOf(std::u16string& text) {
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(char16_t));
  return UNICODE_STRING{bytes, bytes, text.data()};
}

}  // namespace

LoadedDriver::LoadedDriver(std::string_view name, PDRIVER_INITIALIZE entry, const void* imageAddress)
    : mId(registerDriver(name, imageAddress)), mObjects(new Objects) {
  const void* caller = __builtin_return_address(0);
  requireIrqlAtMost(PASSIVE_LEVEL, "nt::LoadedDriver", caller);
  const std::u16string wideName(name.begin(), name.end());
  mObjects->driverName = u"\\Driver\\" + wideName;
  mObjects->registryPath = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\" + wideName;
  DRIVER_OBJECT& driverObject = mObjects->driverObject;
  driverObject.Type = IO_TYPE_DRIVER;
  driverObject.Size = static_cast<CSHORT>(sizeof(DRIVER_OBJECT));
  driverObject.DriverExtension = &mObjects->extension;
  driverObject.DriverName = stringOf(mObjects->driverName);
  mObjects->extension.DriverObject = &driverObject;
  // Filled in before the entry routine runs, so major functions the driver does not set reach
  // defaultDispatch instead of a null pointer.
  for (PDRIVER_DISPATCH& dispatch : driverObject.MajorFunction) {
    dispatch = detail::defaultDispatch;
  }
  // Must precede the entry call: driverOfObject() bug checks for an object that is not in the
  // table.
  detail::registerDriverObject(&driverObject, mId);
  UNICODE_STRING registryPath = stringOf(mObjects->registryPath);
  // A failure status is only stored here; it later makes unload() skip the DriverUnload routine.
  mEntryStatus = detail::callDriverRoutine(mId, "DriverEntry", "nt::LoadedDriver", caller,
                                           [&] { return entry(&driverObject, &registryPath); });
}

PDRIVER_OBJECT LoadedDriver::driverObject() const {
  return &mObjects->driverObject;
}

NTSTATUS LoadedDriver::addDevice(PDEVICE_OBJECT physicalDevice) {
  const void* caller = __builtin_return_address(0);
  requireIrqlAtMost(PASSIVE_LEVEL, "nt::LoadedDriver::addDevice", caller);
  // Null unless the driver set it in its extension.
  const PDRIVER_ADD_DEVICE addDevice = mObjects->extension.AddDevice;
  if (addDevice == nullptr) {
    return STATUS_NOT_SUPPORTED;
  }
  return detail::callDriverRoutine(mId, "AddDevice routine", "nt::LoadedDriver::addDevice", caller,
                                   [&] { return addDevice(&mObjects->driverObject, physicalDevice); });
}

void LoadedDriver::unload() {
  const void* caller = __builtin_return_address(0);
  requireIrqlAtMost(PASSIVE_LEVEL, "nt::LoadedDriver::unload", caller);
  // mObjects is null after a completed unload, so a second call ends here.
  if (mObjects == nullptr) {
    machine::fatal("nt::LoadedDriver::unload: the driver is not loaded");
  }
  DRIVER_OBJECT& driverObject = mObjects->driverObject;
  if (NT_SUCCESS(mEntryStatus) && driverObject.DriverUnload != nullptr) {
    detail::callDriverRoutine(mId, "DriverUnload routine", "nt::LoadedDriver::unload", caller,
                              [&] { driverObject.DriverUnload(&driverObject); });
  }
  detail::verifyNothingLeftAtUnload(mId, driverObject, caller);
  // Deleting Objects would leave a remaining device with a dangling driver object, so this is
  // checked before anything is taken down.
  if (driverObject.DeviceObject != nullptr) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "driver " + driverName(mId) + " is unloaded with a device object it did not delete",
             "nt::LoadedDriver::unload", caller, reinterpret_cast<ULONG_PTR>(driverObject.DeviceObject));
  }
  detail::unregisterDriverObject(&driverObject);
  // From here a DriverScope for this id is a bug check, so the unload routine has to run earlier.
  // The id and name stay usable for the pool check that follows.
  unregisterDriver(mId);
  verifyPoolReleased(mId);
  delete mObjects;
  mObjects = nullptr;
}

}  // namespace nt
