// Typed access to the ObjectLists of the descriptor model.
#pragma once

#include "kernel/ObjectList.h"

namespace ListAccess {

template <typename T>
T* entryAt(const ObjectList& list, LONG index) {
  return static_cast<T*>(list.at(index));
}

// The first entry for which match holds, or null. The pass holds the list's reader: match must not touch
// this list.
template <typename T, typename Match>
T* findFirst(const ObjectList& list, Match match) {
  ObjectList::Reader reader(list);
  for (LONG i = 0; i < reader.count(); ++i) {
    T* entry = static_cast<T*>(reader.at(i));
    if (match(*entry)) {
      return entry;
    }
  }
  return nullptr;
}

// Appends an object the caller created with new and holds no reference to; a list that refuses it (full, or a
// null object) leaves it destroyed. True when appended.
inline bool appendOrDestroy(ObjectList& list, RefObject* object) {
  if (list.add(object)) {
    return true;
  }
  if (object != nullptr) {
    object->destroyAndDelete(1);
  }
  return false;
}

}  // namespace ListAccess
