/*
 * Keeps one client's thread and event referenced so that the driver can wake the client and hold
 * its thread at a raised priority. registerClient takes the references and publishes them under
 * the caller's spin lock, signalLocked uses them, and close takes them out under the same lock and
 * then undoes the boost and the references. The handles are resolved in the context of the calling
 * process, so registration has to run in the client's own request.
 */
#include "frame/ClientCallbackInfo.h"

#include "nt/ObjectManager.h"
#include "nt/ProcessorMode.h"
#include "vncore/Trace.h"

namespace {

// One reference on the thread of handle, a thread of the calling process that the handle lets us set up.
NTSTATUS referenceOwnThread(HANDLE handle, PKTHREAD* thread) {
  // UserMode makes the object manager check the handle's granted access and type, so a handle
  // without THREAD_SET_INFORMATION fails here.
  PVOID object = nullptr;
  NTSTATUS status =
      ObReferenceObjectByHandle(handle, THREAD_SET_INFORMATION, *PsThreadType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (PsGetThreadProcessId(static_cast<PETHREAD>(object)) != PsGetCurrentProcessId()) {
    Core::debugPrint("ClientCallbackInfo::registerClient thread of another process refused\n");
    // The reference was already taken, so a refusal has to give it back.
    ObDereferenceObject(object);
    return STATUS_ACCESS_DENIED;
  }
  *thread = static_cast<PKTHREAD>(object);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ClientCallbackInfo::registerClient(HANDLE thread, HANDLE event, bool boost, KSPIN_LOCK& lock) {
  // A null in either handle means unregister; closing with nothing registered does nothing and
  // still succeeds.
  if (thread == nullptr || event == nullptr) {
    Core::debugPrint("ClientCallbackInfo::registerClient close\n");
    close(lock);
    return STATUS_SUCCESS;
  }
  Core::debugPrint("ClientCallbackInfo::registerClient init\n");
  // An early exit without the lock; the test that decides is repeated under the lock below.
  if (isRegistered()) {
    Core::debugPrint("ClientCallbackInfo::registerClient already registered - exit\n");
    return STATUS_SUCCESS;
  }
  PKTHREAD threadObject = nullptr;
  NTSTATUS status = referenceOwnThread(thread, &threadObject);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("ClientCallbackInfo::registerClient thread refused %08X\n", static_cast<unsigned>(status));
    return status;
  }
  PVOID eventObject = nullptr;
  status = ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &eventObject, nullptr);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("ClientCallbackInfo::registerClient event refused %08X\n", static_cast<unsigned>(status));
    ObDereferenceObject(threadObject);
    return status;
  }
  KPRIORITY restore = KeQueryPriorityThread(threadObject);
  if (boost) {
    Core::debugPrint("   current prio is %d\n", static_cast<int>(restore));
    // KeSetPriorityThread returns the priority it replaced, and that is the value close later puts
    // back.
    restore = KeSetPriorityThread(threadObject, kBoostPriority);
    Core::debugPrint("   old prio is %d\n", static_cast<int>(restore));
    Core::debugPrint("   new prio is %d\n", static_cast<int>(KeQueryPriorityThread(threadObject)));
  }
  Core::debugPrint("mWow64Event : %p\n", eventObject);
  KIRQL irql;
  KeAcquireSpinLock(&lock, &irql);
  // Another registration may have been published while the handles were resolved, so the fields
  // are filled only if they are still empty.
  const bool raced = isRegistered();
  if (!raced) {
    mpThread = threadObject;
    mpEvent = static_cast<PKEVENT>(eventObject);
    mBoost = boost ? 1 : 0;
    mRestorePriority = restore;
  }
  KeReleaseSpinLock(&lock, irql);
  if (raced) {
    // The losing call undoes its own boost and drops both of its references; the registration that
    // won stays, and the caller still gets success.
    if (boost) {
      KeSetPriorityThread(threadObject, restore);
    }
    ObDereferenceObject(eventObject);
    ObDereferenceObject(threadObject);
  }
  return STATUS_SUCCESS;
}

void ClientCallbackInfo::close(KSPIN_LOCK& lock) {
  KIRQL irql;
  KeAcquireSpinLock(&lock, &irql);
  // The fields are emptied under the lock and released after it, so a signalLocked running under
  // that lock never sees an object whose reference is gone, and a second close finds nothing to
  // release.
  PKTHREAD thread = mpThread;
  PKEVENT event = mpEvent;
  const bool boosted = mBoost != 0;
  const KPRIORITY restore = mRestorePriority;
  mpThread = nullptr;
  mpEvent = nullptr;
  mBoost = 0;
  KeReleaseSpinLock(&lock, irql);
  if (event != nullptr) {
    ObDereferenceObject(event);
  }
  if (thread != nullptr) {
    if (boosted) {
      Core::debugPrint("   revert thread prio from %d\n", static_cast<int>(KeQueryPriorityThread(thread)));
      // The priority is put back before the reference that keeps the thread object alive is
      // dropped.
      KeSetPriorityThread(thread, restore);
    }
    ObDereferenceObject(thread);
  }
}

// The caller holds the lock given to registerClient and close. A thread whose priority has sunk
// below kBoostPriority is raised again before it is woken.
void ClientCallbackInfo::signalLocked() {
  if (mpThread != nullptr && mBoost != 0) {
    const KPRIORITY current = KeQueryPriorityThread(mpThread);
    if (current < kBoostPriority) {
      KeSetPriorityThread(mpThread, kBoostPriority);
      Core::debugPrint("reboost from %d to %d\n", static_cast<int>(current), static_cast<int>(kBoostPriority));
    }
  }
  if (mpEvent != nullptr) {
    KeSetEvent(mpEvent, 0, FALSE);
  }
}
