// Internal: the object behind a key handle: an open key of the machine's registry and the path it was opened by.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "machine/KernelObject.h"
#include "machine/Registry.h"

namespace nt::detail {

class KeyObject final : public machine::KernelObject {
 public:
  KeyObject(std::shared_ptr<machine::RegistryKey> key, std::u16string path)
      : mKey(std::move(key)), mPath(std::move(path)) {}

  machine::RegistryKey& key() const { return *mKey; }
  // The absolute path, as the caller spelled it.
  const std::u16string& path() const { return mPath; }

 private:
  const std::shared_ptr<machine::RegistryKey> mKey;
  const std::u16string mPath;
};

}  // namespace nt::detail
