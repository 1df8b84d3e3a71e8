// Internal: the object behind a Win32 key handle, the predefined keys, and the rights a token has on a key.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "machine/KernelObject.h"
#include "machine/Registry.h"
#include "win32/Registry.h"

namespace win32 {

class RegistryKeyObject final : public machine::KernelObject {
 public:
  RegistryKeyObject(std::shared_ptr<machine::RegistryKey> key, std::u16string path)
      : mKey(std::move(key)), mPath(std::move(path)) {}

  machine::RegistryKey& key() const { return *mKey; }
  // The absolute path ("\REGISTRY\Machine\...").
  const std::u16string& path() const { return mPath; }

 private:
  const std::shared_ptr<machine::RegistryKey> mKey;
  const std::u16string mPath;
};

// An open key and the rights its handle grants.
struct OpenKey {
  std::shared_ptr<RegistryKeyObject> object;
  ACCESS_MASK granted = 0;
  bool predefined = false;
};

// The key of hKey (a predefined key or a handle of the calling process); null object with the error otherwise.
OpenKey openKeyOf(HKEY hKey, LSTATUS* error);

// What the calling process's token may do on the key at path.
ACCESS_MASK allowedRights(std::u16string_view path);

}  // namespace win32
