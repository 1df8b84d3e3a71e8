/*
 * Reads and writes single values, opening the key for each access and closing it before returning,
 * so no handle outlives a call. An object holds only its path, so subKey just joins texts and
 * touches no registry key. Writes share writeValue, which creates a missing key.
 */
#include "AsioRegistry.h"

#include <new>

#include "win32/Registry.h"

namespace {

// The settings key opened for reading; null when it cannot be.
HKEY openForReading(const VLString& path) {
  HKEY key = nullptr;
  // An empty path is refused because Windows would open HKEY_LOCAL_MACHINE itself for it.
  if (path.isEmpty() || RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.text(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

// The settings key opened or created for writing; null when neither works.
HKEY openForWriting(const VLString& path) {
  HKEY key = nullptr;
  if (path.isEmpty() || RegCreateKeyA(HKEY_LOCAL_MACHINE, path.text(), &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

bool writeValue(const VLString& path, const char* name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = openForWriting(path);
  if (key == nullptr) {
    return false;
  }
  const LSTATUS status = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace

AsioRegistry::AsioRegistry(const char* path) : mPath(path) {}

AsioRegistry* AsioRegistry::subKey(const char* name) const {
  VLString path(mPath);
  path.append("\\");
  path.append(name);
  return new (std::nothrow) AsioRegistry(path.text());
}

bool AsioRegistry::ensureKey(const char* path) {
  if (path == nullptr || path[0] == 0) {
    return false;
  }
  HKEY key = nullptr;
  // Creation is tried only after opening fails, so an existing key needs no more than read rights.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS &&
      RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

bool AsioRegistry::readDWORD(const char* name, uint32_t& out, uint32_t defaultValue) const {
  // Stored first, so that every failure below leaves the default in out.
  out = defaultValue;
  HKEY key = openForReading(mPath);
  if (key == nullptr) {
    return false;
  }
  uint32_t value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof(value);
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
  RegCloseKey(key);
  // Type and size must both match: four bytes stored as REG_BINARY are refused.
  if (status != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof(value)) {
    return false;
  }
  out = value;
  return true;
}

bool AsioRegistry::readString(const char* name, VLString& out, const char* defaultText) const {
  if (mPath.isEmpty()) {
    out.assign(defaultText);
    return false;
  }
  HKEY key = openForReading(mPath);
  if (key == nullptr) {
    return false;
  }
  // One byte more than is requested, so the terminator fits at buffer[2048] even after a full
  // read.
  char buffer[kMaxTextBytes + 1];
  DWORD type = 0;
  DWORD bytes = kMaxTextBytes;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_BINARY || bytes > kMaxTextBytes) {
    return false;
  }
  buffer[bytes] = 0;
  out.assign(buffer);
  return true;
}

bool AsioRegistry::writeDWORD(const char* name, uint32_t value) const {
  return writeValue(mPath, name, REG_DWORD, &value, sizeof(value));
}

bool AsioRegistry::writeString(const char* name, const VLString& text) const {
  // The NUL is stored too: "abc" takes 4 bytes. Counting it, texts of up to 2047 characters fit
  // what readString accepts.
  return writeValue(mPath, name, REG_BINARY, text.text(), static_cast<DWORD>(text.length() + 1));
}
