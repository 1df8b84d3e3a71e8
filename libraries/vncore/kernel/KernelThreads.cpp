// Kernel builds: VnThread on system threads. The handle a VnThread keeps is its referenced thread object, a
// dispatcher object signalled once the thread has ended.
#include "nt/BugCheck.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "vncore/Memory.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Trace.h"
#include "vncore/VnThread.h"

namespace Core {
namespace {

constexpr LONGLONG ticksPerMs = 10'000;

// What the creator hands the new thread. The thread waits on mGo until the creator has decided whether the
// thread may run (mbRun), then frees the record.
struct ThreadStart {
  KEVENT mGo;
  VnThread* mpThread;
  bool mbRun;
};

VOID threadEntry(PVOID context) {
  auto* start = static_cast<ThreadStart*>(context);
  KeWaitForSingleObject(&start->mGo, Executive, KernelMode, FALSE, nullptr);
  VnThread* thread = start->mpThread;
  const bool run = start->mbRun;
  Core::free(start);
  if (run) {
    VnThread::threadStart(thread);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void delay(LONGLONG ticks) {
  LARGE_INTEGER interval;
  interval.QuadPart = -ticks;
  const NTSTATUS status = KeDelayExecutionThread(KernelMode, FALSE, &interval);
  if (status != STATUS_SUCCESS) {
    debugPrint("threadSleep: KeDelayExecutionThread returned ntStatus:%08X\n", static_cast<unsigned>(status));
  }
}

}  // namespace

bool PlatformLayer::startThread(VnThread* thread, HANDLE* handle, ThreadId* id) {
  auto* start = static_cast<ThreadStart*>(Core::alloc(sizeof(ThreadStart)));
  if (start == nullptr) {
    return false;
  }
  KeInitializeEvent(&start->mGo, NotificationEvent, FALSE);
  start->mpThread = thread;
  start->mbRun = false;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE threadHandle = nullptr;
  if (PsCreateSystemThread(&threadHandle, 0, &attributes, nullptr, nullptr, threadEntry, start) != STATUS_SUCCESS) {
    Core::free(start);
    return false;
  }
  PVOID object = nullptr;
  const NTSTATUS referenced =
      ObReferenceObjectByHandle(threadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
  ZwClose(threadHandle);
  // Without the thread object the thread ends at once, before it touches the VnThread.
  start->mbRun = referenced == STATUS_SUCCESS;
  KeSetEvent(&start->mGo, 0, FALSE);
  if (referenced != STATUS_SUCCESS) {
    return false;
  }
  *handle = object;
  *id = reinterpret_cast<ThreadId>(object);
  return true;
}

void PlatformLayer::closeThreadHandle(HANDLE handle) {
  ObDereferenceObject(handle);
}

bool PlatformLayer::threadClosesOwnHandle() {
  return false;
}

bool PlatformLayer::callsWait() {
  return false;
}

void PlatformLayer::exitThread(LONG_PTR) {
  PsTerminateSystemThread(STATUS_SUCCESS);
  KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0, 0, 0, 0);
}

ThreadId PlatformLayer::currentThreadId() {
  return reinterpret_cast<ThreadId>(KeGetCurrentThread());
}

void PlatformLayer::sleep(ULONG ms) {
  delay(ms == 0 ? 1 : static_cast<LONGLONG>(ms) * ticksPerMs);
}

void PlatformLayer::switchToThread() {
  delay(0);
}

}  // namespace Core
