// Internal: what the Win32 waits share: the objects of the caller's handles, held while the wait runs; the
// deadline of a time-out in milliseconds; and the Win32 result of a wait.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "machine/Clock.h"
#include "machine/Wait.h"
#include "machine/Waitable.h"
#include "platform/WinTypes.h"
#include "win32/Synchronization.h"

namespace win32 {

class WaitObjects {
 public:
  // Takes the objects of count handles (at most MAXIMUM_WAIT_OBJECTS); false with ERROR_INVALID_HANDLE when one
  // is not a waitable object.
  bool lookUp(const HANDLE* handles, DWORD count);
  // Adds one of the platform's own objects after the handles'; there must be fewer than MAXIMUM_WAIT_OBJECTS.
  void add(machine::Waitable& object) { mObjects[mCount++] = &object; }
  std::span<machine::Waitable* const> objects() const { return std::span(mObjects.data(), mCount); }

 private:
  std::array<std::shared_ptr<machine::Waitable>, MAXIMUM_WAIT_OBJECTS> mHeld;
  std::array<machine::Waitable*, MAXIMUM_WAIT_OBJECTS> mObjects{};
  DWORD mCount = 0;
};

// The deadline of a time-out in milliseconds; none for INFINITE.
machine::Ticks deadlineAfterMs(DWORD milliseconds);

// WAIT_OBJECT_0 or WAIT_ABANDONED_0 plus the index, or WAIT_TIMEOUT; WAIT_FAILED with ERROR_INVALID_PARAMETER for
// any other end.
DWORD waitResult(machine::WaitResult result);

}  // namespace win32
