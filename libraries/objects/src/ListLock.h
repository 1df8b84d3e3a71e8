// Internal: the lock of the window library's process-wide lists (the owner-drawn controls, the live tab panes).
// Dialogs and control panels may run on GUI threads of their own, each touching the lists.
#pragma once

#include "vncore/UserMutex.h"

class ListLock {
 public:
  ListLock() { mutex().lock(); }
  ~ListLock() { mutex().unlock(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  // Created once, on first use; without one the lists go unguarded.
  static Core::UserMutex& mutex() {
    static Core::UserMutex lock = [] {
      Core::UserMutex made;
      made.create();
      return made;
    }();
    return lock;
  }
};
