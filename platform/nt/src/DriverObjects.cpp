/*
 * Records which driver each driver object belongs to, in a table under its own lock, so that a
 * service handed an object can find its owner or bug check for an unknown one. It also supplies
 * the dispatch routine that fails requests a driver does not handle.
 */
#include "DriverObjects.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "IoRules.h"
#include "nt/BugCheck.h"
#include "nt/Irp.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

struct DriverObjectTable {
  std::mutex lock;
  std::unordered_map<const DRIVER_OBJECT*, DriverId> drivers;
};

DriverObjectTable& table() {
  static auto* const shared = new DriverObjectTable;
  return *shared;
}

}  // namespace

void registerDriverObject(const DRIVER_OBJECT* driverObject, DriverId driver) {
  std::lock_guard guard(table().lock);
  table().drivers[driverObject] = driver;
}

void unregisterDriverObject(const DRIVER_OBJECT* driverObject) {
  std::lock_guard guard(table().lock);
  table().drivers.erase(driverObject);
}

DriverId driverOfObject(const DRIVER_OBJECT* driverObject, const char* service, const void* caller) {
  {
    // The inner block releases the lock before the bug check is raised.
    std::lock_guard guard(table().lock);
    const auto found = table().drivers.find(driverObject);
    if (found != table().drivers.end()) {
      return found->second;
    }
  }
  bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
           std::string(service) + " with a driver object that the loader did not make", service, caller,
           reinterpret_cast<ULONG_PTR>(driverObject));
}

NTSTATUS defaultDispatch(PDEVICE_OBJECT, PIRP irp) {
  // The result is set before completion, after which the IRP may no longer be touched; the return
  // value therefore repeats the constant.
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace nt::detail
