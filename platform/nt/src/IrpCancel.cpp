/*
 * Lets a driver attach a cancel routine to an IRP and lets another party cancel that IRP. The
 * registry remembers which driver set the routine, so that the call runs in that driver's scope
 * and is checked against it. An atomic exchange of the routine pointer decides who gets the
 * routine, and one global spin lock is held on entry to it.
 */
#include "nt/IrpCancel.h"

#include "IoRules.h"
#include "IrpRegistry.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/LockRules.h"
#include "nt/SpinLock.h"
#include "nt/SpinLockCount.h"

namespace {

KSPIN_LOCK gCancelSpinLock = nt::detail::kSpinLockFree;

}  // namespace

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoSetCancelRoutine", caller);
  const nt::DriverId owner = nt::attributeCall(caller);
  nt::detail::IrpRegistry::instance().update(Irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoSetCancelRoutine", caller,
                                             [&](nt::detail::IrpRecord& record) {
                                               // Clearing the routine leaves the recorded owner as
                                               // it is, since no routine is left to run in its
                                               // name.
                                               if (CancelRoutine != nullptr) {
                                                 record.cancelOwner = owner;
                                               }
                                             });
  return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp", caller);
  nt::DriverId owner = nt::DriverId::kernel;
  nt::detail::IrpRegistry::instance().update(Irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoCancelIrp", caller,
                                             [&](nt::detail::IrpRecord& record) { owner = record.cancelOwner; });
  KIRQL irql = PASSIVE_LEVEL;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is fetched: a driver that installs its routine too late for the
  // exchange can still see Cancel and act on it.
  Irp->Cancel = TRUE;
  // Either this call or a driver's IoSetCancelRoutine(Irp, nullptr) gets the routine, and the
  // other one sees null. That keeps cancellation and completion from both finishing the IRP.
  const PDRIVER_CANCEL routine = __atomic_exchange_n(&Irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The cancel routine hands this value to IoReleaseCancelSpinLock to return to the caller's IRQL.
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
  // The routine releases the cancel spin lock, so it returns at the level of the caller without the lock.
  const KIRQL entryIrql = irql;
  // The cancel lock is already counted here: a caller that held no lock gives 1 - 1 = 0 as the
  // expected count on return.
  const ULONG entryLocks = nt::spinLocksHeld() - 1;
  {
    nt::DriverScope scope(owner);
    routine(device, Irp);
  }
  // Irp must not be read from here on, because the cancel routine may have completed it and its
  // memory may be gone.
  nt::detail::verifyRoutineReturn(owner, entryIrql, entryLocks, "cancel routine", "IoCancelIrp", caller);
  return TRUE;
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
  KeAcquireSpinLock(&gCancelSpinLock, Irql);
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
  KeReleaseSpinLock(&gCancelSpinLock, Irql);
}
