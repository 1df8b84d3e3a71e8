#include "vncore/VnThread.h"

#include "ThreadState.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"
#include "vncore/Wait.h"

namespace Core {
namespace {

constexpr ULONG joinPollMs = 5;

// An alerted kernel wait has not seen the end yet.
void waitForEnd(HANDLE handle) {
  Result result;
  do {
    result = PlatformLayer::wait(handle, NoTimeout);
  } while (result == Result::Alerted || result == Result::UserApc);
}

}  // namespace

VnThread::VnThread(ULONG kind) : mKind(kind), mpMessageStack(closedQueue()) {
  if (kind == KindMain) {
    mThreadId.store(PlatformLayer::currentThreadId(), std::memory_order_release);
  } else if (kind == KindDriverMain) {
    debugPrint("%s DriverMainThread\n", "Core::VnThread::VnThread");
  }
}

VnThread::~VnThread() {
  closeQueue();
  closeKeptHandle();
}

void VnThread::closeKeptHandle() {
  HANDLE handle = mThreadHandle.exchange(nullptr, std::memory_order_acq_rel);
  if (handle != nullptr) {
    PlatformLayer::closeThreadHandle(handle);
  }
}

LONG_PTR VnThread::run(void*) {
  return -1;
}

bool VnThread::create(void* userData, StartFunction startFunction) {
  if (isMarkerKind()) {
    return false;
  }
  if (isRunning()) {
    debugPrint("%s - already created\n", "Core::VnThread::create");
    return false;
  }
  mpUserData = userData;
  mpStartFunction = startFunction;
  addRef();
  HANDLE handle = nullptr;
  ThreadId id = 0;
  if (!PlatformLayer::startThread(this, &handle, &id)) {
    release();
    return false;
  }
  closeKeptHandle();
  mThreadHandle.store(handle, std::memory_order_release);
  mThreadId.store(id, std::memory_order_release);
  return true;
}

LONG_PTR VnThread::threadStart(VnThread* thread) {
  while (!thread->isRunning()) {
    yieldThread();
  }
  PlatformLayer::setCurrentThread(thread);
  const LONG_PTR exitCode = thread->mpStartFunction != nullptr ? thread->mpStartFunction(thread->mpUserData, thread)
                                                               : thread->run(thread->mpUserData);
  thread->finish(exitCode);
  return exitCode;
}

void VnThread::finish(LONG_PTR exitCode) {
  mExitCode = exitCode;
  PlatformLayer::setCurrentThread(nullptr);
  closeQueue();
  cancelDispatching();
  mMessageState.store(NotAccepting, std::memory_order_release);
  if (PlatformLayer::threadClosesOwnHandle()) {
    closeKeptHandle();
  }
  mThreadId.store(0, std::memory_order_release);
  release();
}

bool VnThread::join(LONG_PTR* exitCode) {
  addRef();
  if (isMarkerKind() || isCurrent()) {
    release();
    return false;
  }
  if (!isRunning()) {
    // Past its body the thread may still be on its way out: where the object keeps the handle, its end is waited
    // for all the same, so that nothing of it runs once join has returned.
    if (!PlatformLayer::threadClosesOwnHandle()) {
      if (HANDLE handle = mThreadHandle.load(std::memory_order_acquire)) {
        waitForEnd(handle);
      }
    }
    release();
    return false;
  }
  if (PlatformLayer::threadClosesOwnHandle()) {
    // Whoever takes the handle out of the object owns it: this join, or the thread as it ends.
    HANDLE handle = mThreadHandle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr) {
      waitForEnd(handle);
      PlatformLayer::closeThreadHandle(handle);
    }
  } else {
    // The object keeps the handle while this join holds its reference.
    HANDLE handle = mThreadHandle.load(std::memory_order_acquire);
    if (handle != nullptr) {
      waitForEnd(handle);
    }
  }
  while (isRunning()) {
    threadSleep(joinPollMs);
  }
  if (exitCode != nullptr) {
    *exitCode = mExitCode;
  }
  release();
  return true;
}

bool VnThread::exit(LONG_PTR exitCode) {
  if (isMarkerKind() || !isRunning() || !isCurrent()) {
    return false;
  }
  finish(exitCode);
  PlatformLayer::exitThread(exitCode);
}

VnThread* VnThread::current() {
  VnThread* thread = PlatformLayer::currentThread();
  return thread != nullptr ? thread : placeholderThread();
}

VnThread* VnThread::mainThread() {
  return mainThreadObject();
}

bool VnThread::isMain(const VnThread* thread) {
  return thread != nullptr && thread == mainThreadObject();
}

bool VnThread::isCurrent() const {
  const ThreadId id = threadId();
  return id != 0 && id == PlatformLayer::currentThreadId();
}

}  // namespace Core
