/*
 * Keeps up to kCapacity counted objects packed at the front of a fixed slot array, guarded by one
 * spin lock. add takes a reference and the removal paths drop it, but just removeAndDelete and
 * releaseAll go on to destroy an object whose count has run out. Reader holds the lock for its
 * whole life, while Snapshot takes references of its own so that the entries can be used after the
 * lock is gone.
 */
#include "kernel/ObjectList.h"

#include <cstring>

namespace {

// Holds a list's spin lock for a scope.
class ListLock {
 public:
  // Acquiring raises the IRQL to DISPATCH_LEVEL, so code in the scope must not block or touch
  // paged memory.
  explicit ListLock(KSPIN_LOCK& lock) : mLock(lock) { KeAcquireSpinLock(&mLock, &mOldIrql); }
  ~ListLock() { KeReleaseSpinLock(&mLock, mOldIrql); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  KSPIN_LOCK& mLock;
  KIRQL mOldIrql;
};

}  // namespace

ObjectList::ObjectList() {
  KeInitializeSpinLock(&mLock);
}

ObjectList::~ObjectList() {
  releaseAll();
}

bool ObjectList::add(RefObject* object) {
  if (object == nullptr) {
    return false;
  }
  ListLock lock(mLock);
  if (mCount >= kCapacity) {
    return false;
  }
  // Duplicates are accepted: an object added twice has two slots and two references, and remove
  // takes out the first.
  mSlots[mCount++] = object;
  object->addRef();
  return true;
}

RefObject* ObjectList::at(LONG index) const {
  ListLock lock(mLock);
  return index >= 0 && index < mCount ? mSlots[index] : nullptr;
}

LONG ObjectList::count() const {
  ListLock lock(mLock);
  return mCount;
}

bool ObjectList::contains(const RefObject* object) const {
  if (object == nullptr) {
    return false;
  }
  ListLock lock(mLock);
  for (LONG i = 0; i < mCount; ++i) {
    if (mSlots[i] == object) {
      return true;
    }
  }
  return false;
}

RefObject* ObjectList::remove(RefObject* object) {
  if (object == nullptr) {
    return nullptr;
  }
  ListLock lock(mLock);
  for (LONG i = 0; i < mCount; ++i) {
    if (mSlots[i] != object) {
      continue;
    }
    object->releaseRef();
    // Closes the gap and keeps the order: with 5 entries and i = 1, three pointers move down and
    // slot 4 is cleared.
    std::memmove(&mSlots[i], &mSlots[i + 1], static_cast<size_t>(mCount - i - 1) * sizeof(mSlots[0]));
    mSlots[--mCount] = nullptr;
    return object;
  }
  return nullptr;
}

void ObjectList::removeAndDelete(RefObject* object) {
  RefObject* removed = remove(object);
  if (removed != nullptr && removed->isUnused()) {
    removed->destroyAndDelete(1);
  }
}

void ObjectList::releaseAll() {
  RefObject* taken[kCapacity];
  LONG count;
  {
    // The slots are emptied under the lock and the objects released after it, so no destructor
    // runs with the lock held; one that used this list would deadlock.
    ListLock lock(mLock);
    count = takeAll(taken);
  }
  for (LONG i = 0; i < count; ++i) {
    taken[i]->releaseRef();
    if (taken[i]->isUnused()) {
      taken[i]->destroyAndDelete(1);
    }
  }
}

// Unlike releaseAll, this destroys nothing, so the objects' owners remain responsible for them.
void ObjectList::clear() {
  RefObject* taken[kCapacity];
  ListLock lock(mLock);
  const LONG count = takeAll(taken);
  for (LONG i = 0; i < count; ++i) {
    taken[i]->releaseRef();
  }
}

LONG ObjectList::takeAll(RefObject* (&taken)[kCapacity]) {
  const LONG count = mCount;
  std::memcpy(taken, mSlots, sizeof(mSlots));
  std::memset(mSlots, 0, sizeof(mSlots));
  mCount = 0;
  return count;
}

// While a Reader lives, its thread must use the Reader's count and at, since the list's own
// methods would try to take the same lock again.
ObjectList::Reader::Reader(const ObjectList& list) : mList(list) {
  KeAcquireSpinLock(&mList.mLock, &mOldIrql);
}

ObjectList::Reader::~Reader() {
  KeReleaseSpinLock(&mList.mLock, mOldIrql);
}

LONG ObjectList::Reader::count() const {
  return mList.mCount;
}

RefObject* ObjectList::Reader::at(LONG index) const {
  return index >= 0 && index < mList.mCount ? mList.mSlots[index] : nullptr;
}

ObjectList::Snapshot::Snapshot(const ObjectList& list) {
  Reader entries(list);
  for (LONG index = 0; index < entries.count(); ++index) {
    mEntries[mCount] = entries.at(index);
    // Taken while the Reader still holds the lock, before a remove could drop the list's
    // reference.
    mEntries[mCount++]->addRef();
  }
}

ObjectList::Snapshot::~Snapshot() {
  for (LONG index = 0; index < mCount; ++index) {
    mEntries[index]->releaseRef();
  }
}
