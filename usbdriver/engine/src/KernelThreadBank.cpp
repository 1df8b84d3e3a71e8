/*
 * Runs one system thread that does deferred work for a device when its event is set. countJob adds
 * to a job's counter without waking the thread; wake starts a pass. Each pass handles a reported
 * stream break, or does nothing while the work is disabled, or calls the RTS function and then
 * drains the counters in a fixed order. Counters and flags are shared through interlocked
 * operations, so countJob and wake take no lock. init must come first, as it sets the device and
 * the back pointer the thread uses; after term, start can bring the thread back.
 */
#include "engine/KernelThreadBank.h"

#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

// The order in which one pass drains the counters.
constexpr KernelThreadBank::Job kDrainOrder[] = {
    KernelThreadBank::kJobKeepAliveRenewal, KernelThreadBank::kJobFeedbackRenewal,
    KernelThreadBank::kJobIsocInRenewal,    KernelThreadBank::kJobBulkIn,
    KernelThreadBank::kJobBulkOut,
};

bool isSet(volatile LONG& flag) {
  return InterlockedCompareExchange(&flag, 0, 0) != 0;
}

}  // namespace

KernelThreadBank::KernelThreadBank() {
  KeInitializeEvent(&mThread.wakeEvent, SynchronizationEvent, FALSE);
}

KernelThreadBank::~KernelThreadBank() {
  term();
}

// Call this only while no thread runs: it overwrites the object pointer that term needs to wait
// for the thread and release it. Without startThread it only prepares the state, and start creates
// the thread later.
bool KernelThreadBank::init(VLDevice* device, bool startThread) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Core::debugPrint("***** Invalid IRQ Level in bool KernelThreadBank::init\n");
    return false;
  }
  mpDevice = device;
  mThread.pBank = this;
  InterlockedExchange(&mThread.stop, 0);
  mThread.pObject = nullptr;
  InterlockedExchange(&mThread.woken, 0);
  InterlockedExchange(&mStreamBroken, 0);
  InterlockedExchange(&mbDisableThreadFunc, 0);
  for (volatile LONG& count : mJobs) {
    InterlockedExchange(&count, 0);
  }
  InterlockedExchangePointer(&mpRtsFunction, nullptr);
  KeInitializeEvent(&mThread.wakeEvent, SynchronizationEvent, FALSE);
  return startThread ? createThread() : true;
}

bool KernelThreadBank::start() {
  if (mThread.pObject != nullptr) {
    return true;
  }
  InterlockedExchange(&mThread.stop, 0);
  // If this stayed 1, wake would take a pass as already requested and never set the event for the
  // new thread.
  InterlockedExchange(&mThread.woken, 0);
  // A break reported while the thread was down belongs to the stream that ended with it.
  InterlockedExchange(&mStreamBroken, 0);
  KeClearEvent(&mThread.wakeEvent);
  return createThread();
}

bool KernelThreadBank::createThread() {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(
          PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, &KernelThreadBank::threadMain, &mThread))) {
    return false;
  }
  PVOID object = nullptr;
  const NTSTATUS status =
      ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
  // The object reference, not the handle, keeps the thread object valid for the wait in term.
  ZwClose(handle);
  mThread.pObject = NT_SUCCESS(status) ? object : nullptr;
  return mThread.pObject != nullptr;
}

void KernelThreadBank::term() {
  // Stop is set before the event, so the thread finds it when it wakes.
  InterlockedExchange(&mThread.stop, 1);
  KeSetEvent(&mThread.wakeEvent, 0, FALSE);
  if (mThread.pObject == nullptr) {
    return;
  }
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    KeWaitForSingleObject(mThread.pObject, Executive, KernelMode, FALSE, nullptr);
  }
  ObDereferenceObject(mThread.pObject);
  mThread.pObject = nullptr;
}

VOID KernelThreadBank::threadMain(PVOID context) {
  auto* thread = static_cast<Thread*>(context);
  InterlockedExchange(&thread->woken, 0);
  thread->pBank->loop();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void KernelThreadBank::loop() {
  KeSetPriorityThread(KeGetCurrentThread(), kPriority);
  while (!isSet(mThread.stop)) {
    KeWaitForSingleObject(&mThread.wakeEvent, Executive, KernelMode, FALSE, nullptr);
    if (!isSet(mThread.stop)) {
      // Reset before the work starts: a wake during the pass then sets the event again and brings
      // another pass for what was counted meanwhile.
      InterlockedExchange(&mThread.woken, 0);
    }
    // A stream break takes the whole pass; jobs already counted keep their counts for a later one.
    if (InterlockedCompareExchange(&mStreamBroken, 0, 0) > 0) {
      doHandleStreamBroken();
      // The flag stays 1 while the break is handled, so further reports in that time are dropped
      // and not queued again.
      const LONG found = InterlockedCompareExchange(&mStreamBroken, 0, 1);
      if (found != 1) {
        Core::debugPrint("cmpxValue is %d after pBank->doHandleStreamBroken\n", static_cast<int>(found));
        InterlockedExchange(&mStreamBroken, 0);
      }
    } else if (isSet(mbDisableThreadFunc)) {
      // The counts are kept, but enableThreadFunc does not wake the thread, so they wait for the
      // next wake.
      Core::debugPrint("pBank->mbDisableThreadFunc\n");
    } else {
      runJobs();
    }
  }
  Core::debugPrint("exit KernelThreadBank::Thread::loop()\n");
}

void KernelThreadBank::runJobs() {
  const auto routine =
      reinterpret_cast<RtsFunction>(InterlockedCompareExchangePointer(&mpRtsFunction, nullptr, nullptr));
  if (routine != nullptr && mpDevice != nullptr) {
    routine(mpDevice);
  }
  for (Job job : kDrainOrder) {
    drain(job, mJobRoutines[job]);
  }
}

void KernelThreadBank::drain(Job job, JobRoutine routine) {
  // The exchange takes the whole count at once. With 3 counted, the routine runs three times; if 2
  // more arrive meanwhile, the next exchange returns 2 and they run in the same pass. Without a
  // routine the counts are discarded.
  for (LONG taken = InterlockedExchange(&mJobs[job], 0); taken > 0; taken = InterlockedExchange(&mJobs[job], 0)) {
    for (; taken > 0; --taken) {
      if (routine != nullptr) {
        routine(mpDevice);
      }
    }
  }
}

void KernelThreadBank::setJobRoutines(const JobRoutines& routines) {
  for (ULONG job = 0; job < kJobCount; ++job) {
    mJobRoutines[job] = routines[job];
  }
}

void KernelThreadBank::setRtsFunc(RtsFunction routine) {
  Core::debugPrint("KernelThreadBank::setRtsFunc %p\n", reinterpret_cast<void*>(routine));
  InterlockedExchangePointer(&mpRtsFunction, reinterpret_cast<PVOID>(routine));
  // Work counted under the previous function is dropped with it.
  for (volatile LONG& count : mJobs) {
    InterlockedExchange(&count, 0);
  }
}

void KernelThreadBank::disableThreadFunc() {
  InterlockedExchange(&mbDisableThreadFunc, 1);
}

void KernelThreadBank::enableThreadFunc() {
  InterlockedExchange(&mbDisableThreadFunc, 0);
}

void KernelThreadBank::countJob(Job job) {
  if (job < kJobCount) {
    InterlockedIncrement(&mJobs[job]);
  }
}

LONG KernelThreadBank::jobCount(Job job) const {
  return job < kJobCount ? InterlockedCompareExchange(const_cast<volatile LONG*>(&mJobs[job]), 0, 0) : 0;
}

void KernelThreadBank::wake() {
  // Only the first wake before a pass sets the event; later ones are merged into that pass.
  if (InterlockedCompareExchange(&mThread.woken, 1, 0) == 0) {
    KeSetEvent(&mThread.wakeEvent, 0, FALSE);
  }
}

void KernelThreadBank::queueHandleStreamBroken() {
  if (InterlockedCompareExchange(&mStreamBroken, 1, 0) == 0) {
    Core::debugPrint("KernelThreadBank::queueHandleStreamBroken - queued\n");
    wake();
  } else {
    Core::debugPrint("KernelThreadBank::queueHandleStreamBroken - already queued or currently processing\n");
  }
}

void KernelThreadBank::doHandleStreamBroken() {
  Core::debugPrint("KernelThreadBank::doHandleStreamBroken - processing\n");
  KernelDeviceLink* kernelDevice = mpDevice != nullptr ? mpDevice->kernelDevice() : nullptr;
  if (kernelDevice == nullptr) {
    return;
  }
  // The lock object lives to the end of the method, so the notification is also sent within its
  // scope.
  DeviceLinkLock lock(*kernelDevice, "KernelThreadBank::threadedHandleStreamBroken");
  Core::debugPrint("KernelThreadBank::doHandleStreamBroken - ...locked\n");
  Core::debugPrint("******************** ENTER m_cKernelDevice.dispatchHandleStreamBroken()\n");
  kernelDevice->dispatchHandleStreamBroken();
  Core::debugPrint("******************** EXIT m_cKernelDevice.dispatchHandleStreamBroken()\n");
  mpDevice->stcNotify(2, 0);
}
