// The seam between the core library's common code and its platform layer: the user build
// (libraries/vncore/user) and each kernel build supply these, beside Core::alloc and Core::free.
// Everything the common code blocks on goes through here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"
#include "vncore/Result.h"

namespace Core {

struct Sink;
struct FormatArguments;
class VnThread;

// The platform's name of a thread: the thread id in the user build, the kernel thread object's address in
// kernel builds. 0 names no thread.
using ThreadId = ULONG_PTR;

namespace PlatformLayer {

// Writes a terminated text to the debugger (user: the debugger output string; kernel: the
// kernel debugger print with "%s").
void debugOutput(const char* text);

// Adds value to *target atomically with a full barrier; returns the value before the addition.
std::int32_t interlockedExchangeAdd(volatile std::int32_t* target, std::int32_t value);

// Formats one floating conversion, taking its double from arguments; a null conversion writes
// nothing. Returns false where the build has no floating-point formatting (kernel builds), in
// which case nothing is consumed.
bool formatFloatArgument(Sink& sink, const char* conversion, std::size_t length, FormatArguments& arguments);

// Clock and timer resolution.
ULONGLONG performanceCounter();
// Counts per second; 0 when the platform does not say.
ULONGLONG performanceFrequency();
// Raises the system timer resolution to 1 ms, and ends that request.
void beginTimerResolution();
void endTimerResolution();

// Dispatcher objects. Each create returns an opaque handle, or null on failure; closeHandle releases it.
// Semaphores have the maximum count 0x7FFFFFFF; the mutex is unnamed, not owned, and may be taken again by its owner.
HANDLE createSemaphore(LONG initialCount);
// Adds one count; false when the platform refuses.
bool releaseSemaphore(HANDLE semaphore);
HANDLE createEvent(bool manualReset, bool initiallySet);
bool setEvent(HANDLE event);
bool resetEvent(HANDLE event);
HANDLE createMutex();
bool releaseMutex(HANDLE mutex);
void closeHandle(HANDLE handle);

// Waits for one dispatcher object or thread handle; a negative time-out waits without limit. Signalled Success,
// abandoned mutex Abandoned, Timeout, Alerted and UserApc (kernel waits only), Failure for anything else.
Result wait(HANDLE handle, LONG timeoutMs);

// Threads. startThread starts a platform thread that runs VnThread::threadStart(thread) and ends with its result;
// it stores a waitable handle of the thread (signalled when it has ended) and its id. False when the thread
// cannot be started.
bool startThread(VnThread* thread, HANDLE* handle, ThreadId* id);
// Releases a handle from startThread; the thread runs on.
void closeThreadHandle(HANDLE handle);
// True (user build): the thread closes its handle as it ends, and a join that finds none left polls for the
// end. False (kernel builds): the handle is the referenced thread object, kept until the VnThread is destroyed
// or created again, so that every join waits on it and returns only once the thread has left driver code.
bool threadClosesOwnHandle();
// True (user build): VnThread::call waits for the function's result. False (kernel builds): from another thread
// call posts the function and returns without waiting.
bool callsWait();
// Ends the calling thread, which startThread started.
[[noreturn]] void exitThread(LONG_PTR exitCode);
ThreadId currentThreadId();
// Gives up the processor for ms milliseconds; 0 yields it once.
void sleep(ULONG ms);
void switchToThread();

// The VnThread of the calling thread (user: a thread-local slot; kernel: the thread map). initThreadLookup and
// termThreadLookup run once, in Core::threadsInit and Core::threadsTerm.
bool initThreadLookup();
void termThreadLookup();
// Null when none was set for the calling thread (or before initThreadLookup).
VnThread* currentThread();
bool setCurrentThread(VnThread* thread);

// The layer's last step of VnCore::init, before the pending initialisers run (user build: measures the Unicode
// table).
void finishInit();

}  // namespace PlatformLayer
}  // namespace Core
