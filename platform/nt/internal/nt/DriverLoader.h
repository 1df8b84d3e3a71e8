// Loading a driver: the driver object, DriverEntry, AddDevice for each physical device and the unload, each at
// PASSIVE_LEVEL in the driver's scope (nt/DriverContext.h), as the machine and tests do it.
#pragma once

#include <string_view>

#include "nt/DeviceObject.h"
#include "nt/DriverContext.h"
#include "nt/NtStatus.h"

namespace nt {

class LoadedDriver {
 public:
  // Registers the driver (imageAddress: see registerDriver), makes its driver object and runs entry with the
  // registry path "\REGISTRY\Machine\System\CurrentControlSet\Services\<name>". A driver that is never unloaded
  // stays in memory, as in the kernel.
  LoadedDriver(std::string_view name, PDRIVER_INITIALIZE entry, const void* imageAddress = nullptr);
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  NTSTATUS entryStatus() const { return mEntryStatus; }
  DriverId id() const { return mId; }
  PDRIVER_OBJECT driverObject() const;

  // Calls the driver's AddDevice for physicalDevice; STATUS_NOT_SUPPORTED when it has none.
  NTSTATUS addDevice(PDEVICE_OBJECT physicalDevice);

  // Calls DriverUnload (when DriverEntry succeeded and set one), then checks what the driver left: an IRP held by
  // one of its devices, a timer set, a DPC queued or running, a system thread alive, a device interface enabled or
  // an object reference held is bug check DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS; a device object
  // is DRIVER_VERIFIER_DETECTED_VIOLATION, pool is one through verifyPoolReleased.
  void unload();

 private:
  struct Objects;
  DriverId mId;
  Objects* mObjects;  // freed by unload
  NTSTATUS mEntryStatus = STATUS_UNSUCCESSFUL;
};

}  // namespace nt
