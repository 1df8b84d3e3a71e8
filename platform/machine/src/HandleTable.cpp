/*
 * Maps handle values to shared kernel objects and their granted access through a vector of slots.
 * A slot without an object is free: insert takes the lowest one, so a closed handle's value comes
 * back into use. A mutex guards the slots and the open count, while closed objects are released
 * outside it, so that their destructors do not run with the table locked.
 */
#include "machine/HandleTable.h"

#include <optional>

namespace machine {

namespace {

HANDLE handleOf(std::size_t index) {
  // Index 0 gives 4 and index 2 gives 12, which keeps 0 for no handle.
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>((index + 1) * 4));
}

std::optional<std::size_t> indexOf(HANDLE handle) {
  const auto value = reinterpret_cast<ULONG_PTR>(handle);
  if (value == 0 || value % 4 != 0) {
    return std::nullopt;
  }
  return value / 4 - 1;
}

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object, ULONG grantedAccess) {
  if (!object) {
    return nullptr;
  }
  std::lock_guard guard(mLock);
  std::size_t index = 0;
  while (index < mSlots.size() && mSlots[index].object) {
    ++index;
  }
  if (index == mSlots.size()) {
    mSlots.emplace_back();
  }
  mSlots[index] = Slot{std::move(object), grantedAccess};
  ++mOpen;
  return handleOf(index);
}

std::shared_ptr<KernelObject> HandleTable::lookup(HANDLE handle, ULONG* grantedAccess) const {
  const auto index = indexOf(handle);
  std::lock_guard guard(mLock);
  if (!index || *index >= mSlots.size() || !mSlots[*index].object) {
    return nullptr;
  }
  if (grantedAccess != nullptr) {
    *grantedAccess = mSlots[*index].grantedAccess;
  }
  return mSlots[*index].object;
}

bool HandleTable::close(HANDLE handle) {
  std::shared_ptr<KernelObject> closed;  // released after the table's lock
  const auto index = indexOf(handle);
  std::lock_guard guard(mLock);
  if (!index || *index >= mSlots.size() || !mSlots[*index].object) {
    return false;
  }
  closed = std::move(mSlots[*index].object);
  --mOpen;
  return true;
}

void HandleTable::closeAll() {
  std::vector<Slot> closed;  // released after the table's lock, lowest handle first
  {
    std::lock_guard guard(mLock);
    closed.swap(mSlots);
    mOpen = 0;
  }
  // Reset one by one because a vector promises no order in which it destroys its elements.
  for (Slot& slot : closed) {
    slot.object.reset();
  }
}

std::size_t HandleTable::size() const {
  std::lock_guard guard(mLock);
  return mOpen;
}

}  // namespace machine
