// Internal: the object behind a Win32 key handle, the predefined keys, and the rights a token has on a key.
#pragma once

#include <memory>
#include <string_view>

#include "machine/KeyHandleObject.h"
#include "win32/Registry.h"

namespace win32 {

// The object behind a Win32 key handle (KeyHandleObject.h).
class RegistryKeyObject final : public machine::KeyHandleObject {
 public:
  using KeyHandleObject::KeyHandleObject;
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
