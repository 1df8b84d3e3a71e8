// Module-wide thread bookkeeping and thread services of the core library.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/PlatformLayer.h"

namespace Core {

// Run by VnCore::init: the main object (for the calling thread) and the placeholder, the thread lookup, and the
// term callback threadsTerm.
void threadsInit();
// Logs "Core::threadsTerm <userData>", ends the thread lookup and releases both objects.
void threadsTerm(void* userData);

// The caller is the thread that initialised the library.
bool isMainThread();
// Ends the calling thread through its VnThread; false on the thread that initialised the library and when the
// caller has no running VnThread.
bool exitCurrentThread(LONG_PTR exitCode);

// A sleep of 0.
void yieldThread();
void switchToThread();
ThreadId currentThreadId();
// Busy-waits, without blocking, until Core::nanoseconds has advanced by us microseconds; returns the last reading.
ULONGLONG spinMicroseconds(ULONG us);

}  // namespace Core

// Gives up the processor for ms milliseconds; 0 yields once.
void threadSleep(ULONG ms);
