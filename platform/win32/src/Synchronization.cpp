/*
 * Implements the Win32 event, semaphore and mutex calls over the machine objects of the same
 * kinds. The A and W entry points share one template per operation, which reads the name in its
 * own character type; creation then goes through win32::createObject, while openMutex searches the
 * object names itself. Calls that act on an object look its handle up by type first and return
 * FALSE when that finds nothing. Security attributes, and the access and inherit arguments of
 * OpenMutex, have no effect.
 */
#include "win32/Synchronization.h"

#include "HandleLookup.h"
#include "NamedObjects.h"
#include "machine/Event.h"
#include "machine/Mutex.h"
#include "machine/Semaphore.h"
#include "machine/Thread.h"
#include "win32/Errors.h"

namespace {

template <class Char>
HANDLE createEvent(BOOL manualReset, BOOL initialState, const Char* name) {
  const auto reset = manualReset ? machine::Event::Reset::Manual : machine::Event::Reset::Automatic;
  // The lambda captures locals by reference, so it is valid only until this function returns and
  // must not be kept.
  return win32::createObject<machine::Event>(
      win32::readObjectName(name), [&] { return std::make_shared<machine::Event>(reset, initialState != FALSE); });
}

template <class Char>
HANDLE createSemaphore(LONG initialCount, LONG maximumCount, const Char* name) {
  // A semaphore may start at 0, but its maximum must be at least 1: (0, 1) is accepted, (0, 0) and
  // (2, 1) are not.
  if (initialCount < 0 || maximumCount <= 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32::createObject<machine::Semaphore>(
      win32::readObjectName(name), [&] { return std::make_shared<machine::Semaphore>(initialCount, maximumCount); });
}

template <class Char>
HANDLE createMutex(BOOL initialOwner, const Char* name) {
  machine::Thread* const owner = initialOwner ? &machine::Thread::current() : nullptr;
  return win32::createObject<machine::Mutex>(win32::readObjectName(name),
                                             [&] { return std::make_shared<machine::Mutex>(owner); });
}

template <class Char>
HANDLE openMutex(const Char* name) {
  const win32::ObjectName read = win32::readObjectName(name);
  if (read.kind == win32::ObjectName::Kind::Absent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (read.kind == win32::ObjectName::Kind::TooLong) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const std::shared_ptr<machine::KernelObject> found = machine::ObjectNames::instance().find(read.text);
  if (!found) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The search goes by name alone, so the object found may be of another kind; that gives
  // ERROR_INVALID_HANDLE and not ERROR_FILE_NOT_FOUND.
  if (!std::dynamic_pointer_cast<machine::Mutex>(found)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return win32::insertHandle(found);
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return createEvent(manualReset, initialState, name);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return createEvent(manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) {
  const auto target = win32::lookupHandleAs<machine::Event>(event);
  if (!target) {
    return FALSE;
  }
  target->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  const auto target = win32::lookupHandleAs<machine::Event>(event);
  if (!target) {
    return FALSE;
  }
  target->reset();
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  return createSemaphore(initialCount, maximumCount, name);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  return createSemaphore(initialCount, maximumCount, name);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  const auto target = win32::lookupHandleAs<machine::Semaphore>(semaphore);
  if (!target) {
    return FALSE;
  }
  // The handle is checked before the count, so a bad handle decides the result when both are
  // wrong.
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG previous = 0;
  if (!target->release(releaseCount, &previous)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // Written only after a successful release; on failure the caller's variable keeps its value.
  if (previousCount != nullptr) {
    *previousCount = previous;
  }
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return createMutex(initialOwner, name);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return createMutex(initialOwner, name);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  return openMutex(name);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  return openMutex(name);
}

BOOL ReleaseMutex(HANDLE mutex) {
  machine::Thread& self = machine::Thread::current();
  const auto target = win32::lookupHandleAs<machine::Mutex>(mutex);
  if (!target) {
    return FALSE;
  }
  // Ownership belongs to a thread and not to a handle, so the calling thread is passed along with
  // the request.
  if (!target->release(self)) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
