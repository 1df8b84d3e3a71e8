// A client thread and event registered with a file: the driver sets the event (and, for an audio client, keeps the
// thread at priority 31). The thread and event are referenced objects; the registration is empty when it holds no
// thread. Every use of the pointers runs under the owning KeFile's spin lock, so none is used after its reference
// was dropped.
#pragma once

#include "nt/KeEvent.h"
#include "nt/NtStatus.h"
#include "nt/PsThread.h"
#include "nt/SpinLock.h"
#include "platform/WinTypes.h"

class ClientCallbackInfo {
 public:
  static constexpr KPRIORITY kBoostPriority = 31;

  // At PASSIVE_LEVEL, in the thread of the registering client. A zero handle closes the registration (success).
  // A registration that holds a thread is kept (success, unchanged). Otherwise the thread handle must grant
  // THREAD_SET_INFORMATION and name a thread of the calling process, and the event handle must grant
  // EVENT_MODIFY_STATE; a refusal (STATUS_INVALID_HANDLE, STATUS_OBJECT_TYPE_MISMATCH, STATUS_ACCESS_DENIED) leaves
  // the registration empty. With boost the thread's priority is recorded and raised to 31.
  NTSTATUS registerClient(HANDLE thread, HANDLE event, bool boost, KSPIN_LOCK& lock);
  // Up to DISPATCH_LEVEL: empties the registration; a boosted thread gets back the priority recorded when it was
  // registered.
  void close(KSPIN_LOCK& lock);
  // Under lock, up to DISPATCH_LEVEL: a boosted thread below 31 is raised again, then the event is set.
  void signalLocked();

  bool isRegistered() const { return mpThread != nullptr; }
  PKTHREAD thread() const { return mpThread; }
  PKEVENT event() const { return mpEvent; }

 private:
  PKTHREAD mpThread = nullptr;
  PKEVENT mpEvent = nullptr;
  UCHAR mBoost = 0;
  KPRIORITY mRestorePriority = kDefaultThreadPriority;
};
