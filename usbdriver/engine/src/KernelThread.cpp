/*
 * Runs one system thread that takes single-byte commands from a queue and passes each to a
 * handler. init starts the thread and waits until it has left the starting state; queueCmd writes
 * a command under the spin lock and sets the wake event; loop reads until the queue is empty and
 * then sleeps on that event. mState ties them together: it goes from starting to running to none,
 * and term asks for the end by moving running to terminate.
 */
#include "engine/KernelThread.h"

#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

// The kernel counts in units of 100 ns and takes a negative value as relative to now: 100 ms times
// 10000 units.
constexpr LONGLONG kPollInterval = -100 * 10000;  // 100 ms, relative

void sleepPollInterval() {
  LARGE_INTEGER interval;
  interval.QuadPart = kPollInterval;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace

KernelThread::KernelThread() {
  KeInitializeEvent(&mWakeEvent, NotificationEvent, FALSE);
  KeInitializeSpinLock(&mQueueLock);
}

KernelThread::~KernelThread() {
  term();
}

LONG KernelThread::state() const {
  // Exchanging 0 for 0 never changes the value, so this is an atomic read.
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&mState), 0, 0);
}

bool KernelThread::init(Handler handler, PVOID context) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return false;
  }
  InterlockedExchange(&mState, kStateNone);
  m_hThread = nullptr;
  mpThreadObject = nullptr;
  mpHandler = handler;
  mpContext = context;
  mQueue.reset();
  KeInitializeEvent(&mWakeEvent, NotificationEvent, FALSE);
  InterlockedExchange(&mState, kStateStarting);

  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, &KernelThread::threadMain, this))) {
    m_hThread = nullptr;
    InterlockedExchange(&mState, kStateNone);
    return false;
  }
  PVOID object = nullptr;
  if (NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr))) {
    mpThreadObject = object;
  }
  m_hThread = handle;
  // The new thread leaves the starting state either way: to running with a handler, to none
  // without one.
  while (state() == kStateStarting) {
    Core::debugPrint("wait for thread main...\n");
    sleepPollInterval();
  }
  Core::debugPrint("thread entered state:%d\n", static_cast<int>(state()));
  return true;
}

VOID KernelThread::threadMain(PVOID context) {
  auto* self = static_cast<KernelThread*>(context);
  if (self->mpHandler == nullptr) {
    InterlockedExchange(&self->mState, kStateNone);
    PsTerminateSystemThread(STATUS_SUCCESS);
    return;
  }
  InterlockedExchange(&self->mState, kStateRunning);
  self->loop();
  InterlockedExchange(&self->mState, kStateNone);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void KernelThread::loop() {
  while (state() == kStateRunning) {
    UCHAR command = 0;
    if (mQueue.read(&command, 1) == 1) {
      mpHandler(command, mpContext);
      continue;
    }
    // The event stays set until cleared, so a command queued between the empty read and this wait
    // ends the wait at once.
    const NTSTATUS status = KeWaitForSingleObject(&mWakeEvent, Executive, KernelMode, FALSE, nullptr);
    if (status != STATUS_SUCCESS) {
      Core::debugPrint("KERNELTHREAD was alerted or something like that. terminating");
      InterlockedExchange(&mState, kStateTerminate);
      continue;
    }
    // Clearing loses no command: queueCmd writes the byte before it sets the event, so the next
    // read finds it.
    KeClearEvent(&mWakeEvent);
  }
}

bool KernelThread::queueCmd(UCHAR command, const char* caller) {
  Core::debugPrint("KernelThread::queueCmd cmd:%d from:%s\n", static_cast<int>(command), caller);
  if (state() != kStateRunning) {
    Core::debugPrint("KernelThread::queueCmd(char iCode:%d) - atomicRead(&mState) != THREAD_STATE_RUNNING\n",
                     static_cast<int>(command));
    return false;
  }
  if (m_hThread == nullptr) {
    Core::debugPrint("KernelThread::queueCmd(char iCode:%d) - m_hThread is NULL\n", static_cast<int>(command));
    return false;
  }
  KIRQL oldIrql;
  KeAcquireSpinLock(&mQueueLock, &oldIrql);
  const ULONG written = mQueue.write(&command, 1);
  KeReleaseSpinLock(&mQueueLock, oldIrql);
  if (written != 1) {
    return false;
  }
  KeSetEvent(&mWakeEvent, 0, FALSE);
  return true;
}

void KernelThread::term() {
  if (mpThreadObject == nullptr) {
    closeHandle();
    return;
  }
  // Only a running thread is asked to stop. The state changes before the event is set, so the
  // woken loop sees it and leaves without reading commands still queued.
  const bool requested = InterlockedCompareExchange(&mState, kStateTerminate, kStateRunning) == kStateRunning;
  KeSetEvent(&mWakeEvent, 0, FALSE);
  if (requested) {
    Core::debugPrint("Thread terminate requested\n");
    while (state() != kStateNone) {
      Core::debugPrint("wait for thread termination...\n");
      sleepPollInterval();
    }
    Core::debugPrint("thread terminated\n");
  }
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    KeWaitForSingleObject(mpThreadObject, Executive, KernelMode, FALSE, nullptr);
  }
  ObDereferenceObject(mpThreadObject);
  mpThreadObject = nullptr;
  closeHandle();
}

void KernelThread::closeHandle() {
  if (m_hThread != nullptr) {
    ZwClose(m_hThread);
    m_hThread = nullptr;
  }
}
