// Kernel builds: the thread map, which finds the VnThread of a kernel thread. 13 buckets, each a sorted
// Core::Array of {kernel thread, VnThread}, behind a readers-writer lock of two semaphores. Entries are never
// removed: a thread that ends leaves its entry with null. The lock waits without time-out, so the map is used at
// IRQL <= APC_LEVEL only; VnThread::current() above that answers the placeholder without touching it.
#pragma once

#include "nt/PsThread.h"

namespace Core {

class VnThread;

// Sets the map up; false when it is already set up.
bool threadMapInit();
// Frees the buckets.
void threadMapTerm();
// The VnThread registered for the kernel thread, or null.
VnThread* threadMapLookup(PKTHREAD thread);
// Registers thread (or null) for the calling kernel thread; false when the map is not set up or memory runs out.
bool threadMapRegister(VnThread* thread);

}  // namespace Core
