// A Win32 event of the calling process, as a client hands one to the driver (kept apart from the kernel wait
// declarations, which share names with the Win32 ones).
#pragma once

#include "platform/WinTypes.h"

namespace enginetest {

// An auto-reset event, not signalled.
HANDLE createClientEvent();
void closeClientEvent(HANDLE event);

}  // namespace enginetest
