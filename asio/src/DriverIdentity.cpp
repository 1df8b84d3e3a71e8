/*
 * Gathers the module's file name, the driver name and the class identifier into one static record,
 * built by the first accessor that needs it. setModuleHandle must run before that: the record is
 * not rebuilt for a later handle, and a null handle would give the name of the process's
 * executable.
 */
#include "DriverIdentity.h"

#include <atomic>

#include "win32/CharCase.h"
#include "win32/Modules.h"

namespace {

constexpr DWORD kNameCharacters = 260;

struct Identity {
  WCHAR moduleWide[kNameCharacters];
  char module[kNameCharacters];
  WCHAR nameWide[32];
  char name[32];
  CLSID clsid;
};

HMODULE gModule = nullptr;
Identity gIdentity{};
std::atomic<bool> gIdentityBuilt{false};
DriverOverrides gOverrides{};

// Builds the identity; a second build writes the same values.
void initDriverIdentity() {
  WCHAR path[kNameCharacters] = {};
  const DWORD length = GetModuleFileNameW(gModule, path, kNameCharacters);
  DWORD start = 0;
  // Finds the start of the file name, just past the last separator: C:\A\Foo.DLL gives 5, and the
  // name becomes foo.dll.
  for (DWORD i = 0; i < length && i < kNameCharacters; ++i) {
    if (path[i] == u'\\' || path[i] == u'/' || path[i] == u':') {
      start = i + 1;
    }
  }
  DWORD n = 0;
  for (DWORD i = start; i < length && n + 1 < kNameCharacters; ++i, ++n) {
    gIdentity.moduleWide[n] = path[i];
  }
  gIdentity.moduleWide[n] = 0;
  CharLowerBuffW(gIdentity.moduleWide, n);
  // Runs up to and including n so that the terminator is copied too. Characters above 0xFF have no
  // single-byte form here and become question marks.
  for (DWORD i = 0; i <= n; ++i) {
    const WCHAR c = gIdentity.moduleWide[i];
    gIdentity.module[i] = c <= 0xFF ? static_cast<char>(c) : '?';
  }
  for (size_t i = 0; i < sizeof(kAsioDriverName); ++i) {
    gIdentity.name[i] = kAsioDriverName[i];
    gIdentity.nameWide[i] = static_cast<unsigned char>(kAsioDriverName[i]);
  }
  gIdentity.clsid = CLSID_TarvikAsioDriver;
  // Set last, so that the flag is not seen as true before the fields have been written.
  gIdentityBuilt.store(true);
}

const Identity& identity() {
  if (!gIdentityBuilt.load()) {
    initDriverIdentity();
  }
  return gIdentity;
}

}  // namespace

void setModuleHandle(HMODULE module) {
  gModule = module;
}

HMODULE moduleHandle() {
  return gModule;
}

const char* moduleFileName() {
  return identity().module;
}

const WCHAR* moduleFileNameWide() {
  return identity().moduleWide;
}

const CLSID& driverClsid() {
  return identity().clsid;
}

const char* driverName() {
  return identity().name;
}

const WCHAR* driverNameWide() {
  return identity().nameWide;
}

DriverOverrides& driverOverrides() {
  if (gOverrides.initialised == 0) {
    gOverrides = {1, 0, 0, 0, -1, -1, nullptr, nullptr};
  }
  return gOverrides;
}
