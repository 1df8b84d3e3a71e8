// The object behind a registry key handle: an open key of the machine's registry and the absolute path it was
// opened by. Kernel (Zw) and Win32 (Reg) key handles each derive a type of their own, so that a handle of one
// kind is refused where the other is expected.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "machine/KernelObject.h"
#include "machine/Registry.h"

namespace machine {

class KeyHandleObject : public KernelObject {
 public:
  KeyHandleObject(std::shared_ptr<RegistryKey> key, std::u16string path)
      : mKey(std::move(key)), mPath(std::move(path)) {}

  RegistryKey& key() const { return *mKey; }
  // The absolute path ("\REGISTRY\Machine\..."), as the caller spelled it.
  const std::u16string& path() const { return mPath; }

 private:
  const std::shared_ptr<RegistryKey> mKey;
  const std::u16string mPath;
};

}  // namespace machine
