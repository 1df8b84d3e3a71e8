// A list of at most 64 reference-counted objects, in insertion order and without gaps; the list holds one
// reference on each entry.
//
// A spin lock makes every operation atomic, so a reader at DISPATCH_LEVEL (the streaming paths) never sees a
// half-moved list. A reader that walks the entries holds an ObjectList::Reader for the whole pass: no entry
// moves and no remove completes until the pass ends. Deletion of entries happens after the lock is released.
// The owner still serialises changes among its writers (the device model under its dispatch lock).
#pragma once

#include "kernel/RefObject.h"
#include "nt/SpinLock.h"

class ObjectList : public RefObject {
 public:
  static constexpr LONG kCapacity = 64;

  ObjectList();
  // Releases every entry (releaseAll).
  ~ObjectList() override;

  // False for null or when 64 are held; otherwise appends and adds a reference.
  bool add(RefObject* object);
  // Null outside 0 .. count - 1.
  RefObject* at(LONG index) const;
  LONG count() const;
  bool contains(const RefObject* object) const;
  // Drops the list's reference and closes the gap; the object, or null when null or not held.
  RefObject* remove(RefObject* object);
  // remove, then destroyAndDelete(1) when the object was held and is now unused.
  void removeAndDelete(RefObject* object);
  // Empties the list, then releases each former entry and deletes those now unused.
  void releaseAll();
  // Empties the list, releasing every entry's reference without deleting anything.
  void clear();

  // Holds the list's lock for one pass over the entries; legal up to DISPATCH_LEVEL and never waits. Call no
  // other operation of the list while it lives.
  class Reader {
   public:
    explicit Reader(const ObjectList& list);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    LONG count() const;
    // Null outside 0 .. count - 1.
    RefObject* at(LONG index) const;

   private:
    const ObjectList& mList;
    KIRQL mOldIrql;
  };

  // The entries with a reference each, taken in one pass, for walks that call out without the lock. The owner's
  // writers must not remove entries meanwhile: a removal would not free an entry the snapshot still holds.
  class Snapshot {
   public:
    explicit Snapshot(const ObjectList& list);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    LONG count() const { return mCount; }
    // Null outside 0 .. count - 1.
    RefObject* at(LONG index) const { return index >= 0 && index < mCount ? mEntries[index] : nullptr; }

   private:
    RefObject* mEntries[kCapacity] = {};
    LONG mCount = 0;
  };

 private:
  // Moves every entry into taken and empties the list; returns how many there were. Called under the lock.
  LONG takeAll(RefObject* (&taken)[kCapacity]);

  mutable KSPIN_LOCK mLock;
  LONG mCount = 0;
  RefObject* mSlots[kCapacity] = {};
};
