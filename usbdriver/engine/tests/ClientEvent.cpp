/*
 * Wraps the Win32 calls so that tests using kernel declarations need not include them.
 */
#include "ClientEvent.h"

#include "win32/Handles.h"
#include "win32/Synchronization.h"

namespace enginetest {

HANDLE createClientEvent() {
  return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void closeClientEvent(HANDLE event) {
  CloseHandle(event);
}

}  // namespace enginetest
