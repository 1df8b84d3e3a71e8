// Events of client processes, made and waited for as a client does, for the tests that signal clients (kept apart
// from the kernel's wait declarations, which share names with the Win32 ones).
#pragma once

#include "platform/WinTypes.h"

namespace systest {

// An auto-reset event of the calling process, not signalled.
HANDLE createClientEvent();
// Whether the event was signalled, taking the signal; without waiting.
bool takeClientEvent(HANDLE event);

}  // namespace systest
