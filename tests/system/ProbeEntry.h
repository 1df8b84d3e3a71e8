// The extra entry points of tarvusb_probe (TarvusbProbe.cpp), looked up in the probe driver the manager loaded,
// never loaded again: the manager's load stays the only one, so an unload still unloads it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace systest {

// The probe driver's entry point name as an Entry; null, failing the test, when the driver is not loaded or has no
// such entry.
template <class Entry>
Entry probeEntry(const char* name) {
  void* library = dlopen(TARVUSB_PROBE_IMAGE, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr) << "the probe driver is not loaded";
  if (library == nullptr) {
    return nullptr;
  }
  auto entry = reinterpret_cast<Entry>(dlsym(library, name));
  dlclose(library);
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

}  // namespace systest
