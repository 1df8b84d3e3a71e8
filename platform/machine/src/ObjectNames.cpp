/*
 * Finds kernel objects by name through weak references, so a name does not keep its object alive.
 * findOrCreate looks up and creates under one lock, so callers racing for a name share one object.
 */
#include "machine/ObjectNames.h"

namespace machine {

ObjectNames& ObjectNames::instance() {
  static ObjectNames* const names = new ObjectNames();
  return *names;
}

std::shared_ptr<KernelObject> ObjectNames::find(std::u16string_view name) {
  std::lock_guard guard(mLock);
  const auto found = mObjects.find(name);
  return found == mObjects.end() ? nullptr : found->second.lock();
}

ObjectNames::Found ObjectNames::findOrCreate(std::u16string_view name,
                                             const std::function<std::shared_ptr<KernelObject>()>& create) {
  std::lock_guard guard(mLock);
  const auto found = mObjects.find(name);
  if (found != mObjects.end()) {
    if (std::shared_ptr<KernelObject> existing = found->second.lock()) {
      return {existing, false};
    }
    // An expired entry must go first, since emplace does not replace one.
    mObjects.erase(found);
  }
  std::shared_ptr<KernelObject> created = create();
  if (created) {
    mObjects.emplace(std::u16string(name), created);
  }
  return {created, true};
}

}  // namespace machine
