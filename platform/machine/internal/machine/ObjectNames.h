// The machine-wide namespace of named kernel objects, shared by every process. A name is held while its object
// lives: when the last handle to the object closes, the name is free again. Names are case-sensitive.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "machine/KernelObject.h"

namespace machine {

class ObjectNames {
 public:
  static ObjectNames& instance();

  // The live object of that name, or null.
  std::shared_ptr<KernelObject> find(std::u16string_view name);

  struct Found {
    std::shared_ptr<KernelObject> object;
    bool created;
  };
  // The live object of that name, or, when there is none, the one create() makes, registered under the name in
  // the same step (so two racing creators get one object). create() may return null: nothing is registered.
  Found findOrCreate(std::u16string_view name, const std::function<std::shared_ptr<KernelObject>()>& create);

 private:
  ObjectNames() = default;
  std::mutex mLock;
  std::map<std::u16string, std::weak_ptr<KernelObject>, std::less<>> mObjects;
};

}  // namespace machine
