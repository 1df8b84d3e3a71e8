/*
 * Wraps the Win32 event calls; the zero timeout makes a check return at once.
 */
#include "ClientEvents.h"

#include "win32/Synchronization.h"

namespace systest {

HANDLE createClientEvent() {
  return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

bool takeClientEvent(HANDLE event) {
  return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace systest
