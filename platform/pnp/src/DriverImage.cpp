/*
 * Turns a service name into a loaded driver: the service key gives the path, dlopen maps the
 * library, and its DriverEntry goes to an nt::LoadedDriver that the image owns together with the
 * library handle.
 */
#include "pnp/DriverImage.h"

#include <dlfcn.h>

#include <utility>

#include "pnp/ServiceKey.h"

namespace pnp {

std::unique_ptr<DriverImage> DriverImage::load(std::string_view service, std::string* error) {
  const auto fail = [error](std::string reason) -> std::unique_ptr<DriverImage> {
    if (error != nullptr) {
      *error = std::move(reason);
    }
    return nullptr;
  };
  const std::optional<std::string> path = serviceImagePath(service);
  if (!path) {
    return fail("service " + std::string(service) + " has no usable ImagePath");
  }
  // RTLD_NOW makes an unresolved symbol fail here, not at a later driver call; RTLD_LOCAL keeps
  // one driver's symbols from satisfying another's.
  void* library = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return fail("cannot open " + *path + ": " + (reason != nullptr ? reason : "unknown"));
  }
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(library, "DriverEntry"));
  if (entry == nullptr) {
    dlclose(library);
    return fail(*path + " exports no DriverEntry");
  }
  return std::unique_ptr<DriverImage>(new DriverImage(std::string(service), library, entry));
}

DriverImage::DriverImage(std::string service, void* library, PDRIVER_INITIALIZE entry)
    : mService(std::move(service)), mLibrary(library) {
  mDriver = std::make_unique<nt::LoadedDriver>(mService, entry, reinterpret_cast<const void*>(entry));
}

DriverImage::~DriverImage() {
  if (isLoaded()) {
    unload();
  }
}

void DriverImage::unload() {
  // The driver's unload code lives in the library, so it must run before dlclose may unmap it.
  mDriver->unload();
  dlclose(mLibrary);
  mLibrary = nullptr;
}

}  // namespace pnp
