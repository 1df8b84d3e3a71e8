/*
 * Holds the thread objects for the main thread and for threads without an object of their own,
 * together with helpers to sleep, yield, spin and exit. threadsInit has to run on the main thread,
 * because it records the calling thread's id as the main one, and it registers threadsTerm as its
 * own clean-up.
 */
#include "vncore/Threads.h"

#include "ThreadState.h"
#include "vncore/Clock.h"
#include "vncore/Trace.h"
#include "vncore/VnCore.h"
#include "vncore/VnThread.h"

namespace Core {
namespace {

VnThread* gpMainThread = nullptr;
VnThread* gpPlaceholderThread = nullptr;
ThreadId gMainThreadId = 0;

VnThread* referencedThread(ULONG kind) {
  VnThread* thread = new VnThread(kind);
  if (thread != nullptr) {
    thread->addRef();
  }
  return thread;
}

// Takes the pointer by reference and clears it, so the accessors return null after termination and
// a second release does nothing.
void releaseThread(VnThread*& thread) {
  if (thread != nullptr) {
    thread->release();
    thread = nullptr;
  }
}

}  // namespace

VnThread* mainThreadObject() {
  return gpMainThread;
}

VnThread* placeholderThread() {
  return gpPlaceholderThread;
}

void threadsInit() {
  gMainThreadId = PlatformLayer::currentThreadId();
  gpMainThread = referencedThread(VnThread::KindMain);
  gpPlaceholderThread = referencedThread(VnThread::KindForeign);
  addTermCallback(threadsTerm, nullptr);
  if (PlatformLayer::initThreadLookup()) {
    PlatformLayer::setCurrentThread(gpMainThread);
  }
}

void threadsTerm(void* userData) {
  debugPrint("%s %p\n", "Core::threadsTerm", userData);
  PlatformLayer::termThreadLookup();
  releaseThread(gpMainThread);
  releaseThread(gpPlaceholderThread);
}

bool isMainThread() {
  return gMainThreadId != 0 && PlatformLayer::currentThreadId() == gMainThreadId;
}

bool exitCurrentThread(LONG_PTR exitCode) {
  if (isMainThread()) {
    return false;
  }
  // A thread without its own object gets the placeholder here, and VnThread::exit refuses marker
  // kinds. When exit succeeds, the call does not return.
  VnThread* thread = VnThread::current();
  if (thread == nullptr || !thread->isRunning()) {
    return false;
  }
  return thread->exit(exitCode);
}

void yieldThread() {
  PlatformLayer::sleep(0);
}

void switchToThread() {
  PlatformLayer::switchToThread();
}

ThreadId currentThreadId() {
  return PlatformLayer::currentThreadId();
}

ULONGLONG spinMicroseconds(ULONG us) {
  const ULONGLONG start = nanoseconds();
  // The cast comes before the multiplication because 5,000,000 us is already 5,000,000,000 ns,
  // more than 32 bits hold.
  const ULONGLONG span = static_cast<ULONGLONG>(us) * 1000;
  ULONGLONG now = start;
  while (now - start < span) {
    now = nanoseconds();
  }
  return now;
}

}  // namespace Core

void threadSleep(ULONG ms) {
  Core::PlatformLayer::sleep(ms);
}
