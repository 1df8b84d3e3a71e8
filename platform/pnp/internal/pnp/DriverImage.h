// Internal: a driver loaded from its shared library, as the machine loads the package's drivers. The library
// is opened with local symbols (dlopen RTLD_NOW | RTLD_LOCAL), so each driver keeps its own copy of what it
// links statically; DriverEntry runs with the driver object and the service key path (nt::LoadedDriver).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "nt/DriverLoader.h"

namespace pnp {

class DriverImage {
 public:
  // At PASSIVE_LEVEL. Opens the ImagePath of the service's key and runs its DriverEntry. Null, with the reason
  // in error, when the key has no usable ImagePath, the library does not open or exports no DriverEntry.
  static std::unique_ptr<DriverImage> load(std::string_view service, std::string* error = nullptr);
  // A driver still loaded is unloaded first.
  ~DriverImage();
  DriverImage(const DriverImage&) = delete;
  DriverImage& operator=(const DriverImage&) = delete;

  const std::string& service() const { return mService; }
  NTSTATUS entryStatus() const { return mDriver->entryStatus(); }
  nt::DriverId id() const { return mDriver->id(); }
  PDRIVER_OBJECT driverObject() const { return mDriver->driverObject(); }
  bool isLoaded() const { return mLibrary != nullptr; }
  // At PASSIVE_LEVEL: the driver's AddDevice for physicalDevice (STATUS_NOT_SUPPORTED without one).
  NTSTATUS addDevice(PDEVICE_OBJECT physicalDevice) { return mDriver->addDevice(physicalDevice); }

  // At PASSIVE_LEVEL. DriverUnload, then the verifier's checks: a device object, pool (MDLs too), a timer, a
  // DPC, a system thread, a pending IRP, an enabled interface or an object reference left is a bug check
  // naming the driver. Then the library is closed.
  void unload();

 private:
  DriverImage(std::string service, void* library, PDRIVER_INITIALIZE entry);

  std::string mService;
  void* mLibrary;
  std::unique_ptr<nt::LoadedDriver> mDriver;
};

}  // namespace pnp
