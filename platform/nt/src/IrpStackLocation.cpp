/*
 * Lets drivers read, fill and pass on the stack locations of an IRP. A driver prepares the
 * location below its own by copying, or gives up its own by skipping, and IoCallDriver then steps
 * down into the result. Completion routines are stored in that lower location, while their owners
 * and the pending marks go to the registry, where the send and completion code looks them up.
 * Location numbers run from StackCount down to 1, and StackCount + 1 stands for the originator.
 */
#include <cstddef>
#include <cstring>
#include <string>

#include "IoDevice.h"
#include "IoRules.h"
#include "IrpRegistry.h"
#include "nt/BugCheck.h"
#include "nt/Irp.h"
#include "nt/PendingRules.h"
#include "nt/RuleBugCheck.h"

namespace {

using nt::detail::IrpRecord;

// The next location of the IRP; bug check when the current one is the last.
PIO_STACK_LOCATION nextLocation(PIRP irp, const char* service, const void* caller) {
  // At location 1 the slot below would lie in the IRP header, so stepping down there would corrupt
  // it.
  if (irp->CurrentLocation <= 1) {
    nt::bugCheck(NO_MORE_IRP_STACK_LOCATIONS, "the IRP has no stack location below the current one", service, caller,
                 reinterpret_cast<ULONG_PTR>(irp), static_cast<ULONG_PTR>(irp->StackCount));
  }
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}

// The current location; bug check when no driver holds the IRP (its originator has no location of its own).
PIO_STACK_LOCATION currentLocation(PIRP irp, const char* service, const void* caller) {
  if (irp->CurrentLocation > irp->StackCount) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                 std::string(service) + " on an IRP that no driver holds: its originator has no stack location",
                 service, caller, reinterpret_cast<ULONG_PTR>(irp));
  }
  return irp->Tail.Overlay.CurrentStackLocation;
}

// The routine goes into the next lower location, because completion finds it when it leaves that
// location on the way up.
void setCompletion(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess, BOOLEAN onError,
                   BOOLEAN onCancel, nt::DriverId owner, const char* service, const void* caller) {
  PIO_STACK_LOCATION next = nextLocation(irp, service, caller);
  next->CompletionRoutine = routine;
  next->Context = context;
  // Assigned rather than merged, so that flags of an earlier use or an earlier call do not
  // survive.
  next->Control = 0;
  if (onSuccess) {
    next->Control |= SL_INVOKE_ON_SUCCESS;
  }
  if (onError) {
    next->Control |= SL_INVOKE_ON_ERROR;
  }
  if (onCancel) {
    next->Control |= SL_INVOKE_ON_CANCEL;
  }
  // Index of the next location, counted from 0: a driver at location 3 writes the owner for
  // location 2 at index 1, the same index IoCompleteRequest reads on leaving location 2.
  const auto index = static_cast<std::size_t>(irp->CurrentLocation - 2);
  nt::detail::IrpRegistry::instance().update(irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, service, caller,
                                             [&](IrpRecord& record) { record.completionOwners[index] = owner; });
}

}  // namespace

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
  return Irp->Tail.Overlay.CurrentStackLocation;
}

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
  return nextLocation(Irp, "IoGetNextIrpStackLocation", __builtin_return_address(0));
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  const void* caller = __builtin_return_address(0);
  PIO_STACK_LOCATION current = currentLocation(Irp, "IoCopyCurrentIrpStackLocationToNext", caller);
  PIO_STACK_LOCATION next = nextLocation(Irp, "IoCopyCurrentIrpStackLocationToNext", caller);
  // Stops short of CompletionRoutine: a copied routine and context would run a second time for the
  // lower location, though they belong to the driver above.
  std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  // Control lies inside the copied range, so the invoke and pending flags of the current location
  // have to be removed again.
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  currentLocation(Irp, "IoSkipCurrentIrpStackLocation", __builtin_return_address(0));
  // IoCallDriver steps down again, so the lower driver gets this same location. From 2 this goes
  // to 3, and the send returns to 2. A completion routine set after the skip would overwrite the
  // one that the driver above stored here.
  ++Irp->CurrentLocation;
  ++Irp->Tail.Overlay.CurrentStackLocation;
}

VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  const void* caller = __builtin_return_address(0);
  setCompletion(Irp, CompletionRoutine, Context, InvokeOnSuccess, InvokeOnError, InvokeOnCancel,
                nt::attributeCall(caller), "IoSetCompletionRoutine", caller);
}

NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                  PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                  BOOLEAN InvokeOnCancel) {
  const void* caller = __builtin_return_address(0);
  // The owner comes from the device object, whereas IoSetCompletionRoutine derives it from the
  // calling address.
  const nt::DriverId owner = nt::detail::ioDevice(DeviceObject, "IoSetCompletionRoutineEx", caller).mDriver;
  setCompletion(Irp, CompletionRoutine, Context, InvokeOnSuccess, InvokeOnError, InvokeOnCancel, owner,
                "IoSetCompletionRoutineEx", caller);
  return STATUS_SUCCESS;
}

VOID IoMarkIrpPending(PIRP Irp) {
  const void* caller = __builtin_return_address(0);
  // The flag in the location travels up with completion as PendingReturned. The registry's mark is
  // kept apart, because completion clears Control and IoCallDriver still has to know about the
  // mark after dispatch returns.
  currentLocation(Irp, "IoMarkIrpPending", caller)->Control |= SL_PENDING_RETURNED;
  const auto index = static_cast<std::size_t>(Irp->CurrentLocation - 1);
  nt::detail::IrpRegistry::instance().update(Irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoMarkIrpPending", caller,
                                             [&](IrpRecord& record) { record.markedPending[index] = true; });
  nt::detail::DispatchFrame::markPending(Irp, Irp->CurrentLocation);
}
