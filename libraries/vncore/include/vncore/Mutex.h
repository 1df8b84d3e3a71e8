// Mutex (user build only): a named system mutex shared by every process of the machine, with the thread of this
// object that owns it. The owner's second lock returns at once without counting, so its first unlock releases
// the mutex: callers do not nest.
#pragma once

#include <atomic>

#include "platform/WinTypes.h"

class Mutex {
 public:
  // Results of lock.
  enum LockResult : int { Locked = 0, LockFailed = 1, LockTimeout = 2 };

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  virtual ~Mutex();

  // Creates the mutex of that name or opens it when it exists. False when a handle is already held, when creation
  // fails, or with failIfExists when the name exists (no handle is kept). The calling thread becomes the owner only
  // when it created the mutex owned: opening an existing name grants no ownership.
  bool create(const char* name, bool initiallyOwned, bool failIfExists);
  // Closes any handle held and opens the existing mutex of that name; false when there is none.
  bool open(const char* name);
  bool isValid() const { return mHandle != nullptr; }

  // Locked at once when the caller is the owner; else waits (-1: without time-out). An abandoned mutex is
  // acquired. LockFailed without a handle or when the wait fails.
  LockResult lock(LONG timeoutMs);
  // A wait of 0 ms with the rules of lock.
  bool tryLock();
  // Releases the mutex when the caller is the owner; otherwise nothing.
  void unlock();
  void close();

  // The owning thread's id, 0 while no thread of this object owns it.
  DWORD owner() const { return mOwner.load(std::memory_order_relaxed); }

 private:
  bool isOwnedByCaller() const;
  void takeOwnership();

  HANDLE mHandle = nullptr;
  std::atomic<DWORD> mOwner{0};
};
