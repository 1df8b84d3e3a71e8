/*
 * Sends IRPs down a device stack and walks them back up when they complete. IoCallDriver takes the
 * next lower stack location, counts the IRP on the target device and runs its dispatch routine;
 * IoCompleteRequest climbs from the current location, releases each device and runs the completion
 * routines stored on the way. At the top, the IRP is finished according to who made it. A routine
 * may free, resend or reuse the IRP at almost any point, so code that runs after one consults the
 * registry, where the serial tells whether it is the same IRP and the generation whether it is
 * still the same trip.
 */
#include <cstdio>
#include <string>

#include "IoDevice.h"
#include "IoRules.h"
#include "IrpRegistry.h"
#include "machine/Event.h"
#include "nt/BugCheck.h"
#include "nt/Irp.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/PendingRules.h"
#include "nt/RuleBugCheck.h"

namespace {

using nt::detail::IrpOrigin;
using nt::detail::IrpRecord;
using nt::detail::IrpRegistry;
using nt::detail::IrpState;

constexpr const char* kComplete = "IoCompleteRequest";

// One matching condition is enough. For a failed IRP with Cancel set, SL_INVOKE_ON_CANCEL alone
// invokes the routine, while SL_INVOKE_ON_SUCCESS alone does not.
bool invokes(const IO_STACK_LOCATION& location, NTSTATUS status, BOOLEAN cancelled) {
  return (NT_SUCCESS(status) && (location.Control & SL_INVOKE_ON_SUCCESS) != 0) ||
         (!NT_SUCCESS(status) && (location.Control & SL_INVOKE_ON_ERROR) != 0) ||
         (cancelled && (location.Control & SL_INVOKE_ON_CANCEL) != 0);
}

// The location of index has completed: its device no longer holds the IRP.
void releaseLocation(PIRP irp, ULONG64 serial, std::size_t index) {
  IrpRegistry::instance().updateIfLive(irp, serial, [&](IrpRecord& record) {
    // A non-null entry means that the device still counts this IRP. Clearing it with the decrement
    // keeps the count from being lowered twice for one send.
    if (PDEVICE_OBJECT device = record.sentTo[index]; device != nullptr) {
      --static_cast<nt::detail::IoDevice*>(device)->mIrpsHeld;
      record.sentTo[index] = nullptr;
    }
  });
}

// The entry checks of IoCompleteRequest; marks the completion as running.
void beginCompletion(PIRP irp, IrpRecord& record, const void* caller) {
  const auto at = reinterpret_cast<ULONG_PTR>(irp);
  switch (record.state) {
    case IrpState::completing:
      nt::bugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS,
                   "completing an IRP whose completion is already running (completed twice)", kComplete, caller, at);
    case IrpState::completed:
      nt::bugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "completing an IRP that has completed (completed twice)", kComplete,
                   caller, at);
    case IrpState::idle:
      // Just an idle IRP from IoAllocateIrp is refused here; an idle one that the I/O manager made
      // goes on to the checks below.
      if (record.origin == IrpOrigin::driver) {
        nt::bugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS,
                     "completing an IRP that no driver holds: it was completed back to its originator already, or "
                     "never sent",
                     kComplete, caller, at);
      }
      break;
    case IrpState::sent:
      break;
  }
  // A routine left in place could still be called by IoCancelIrp after the driver has given the
  // IRP up.
  if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST) != nullptr) {
    nt::bugCheck(CANCEL_STATE_IN_COMPLETED_IRP, "completing an IRP that still has a cancel routine", kComplete, caller,
                 at, reinterpret_cast<ULONG_PTR>(irp->CancelRoutine));
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "completing an IRP with the status STATUS_PENDING", kComplete,
                 caller, at);
  }
  record.state = IrpState::completing;
  // IoCompleteRequest reads the generation after this step, so its copy stands for this
  // completion, and a later send or reuse makes the two differ.
  ++record.generation;
}

// A completion routine returned STATUS_MORE_PROCESSING_REQUIRED: the IRP goes back to the driver of the routine, or
// to its originator, unless the routine sent it on or reused it meanwhile.
void stopCompletion(PIRP irp, ULONG64 serial, ULONG64 generation) {
  IrpRegistry::instance().updateIfLive(irp, serial, [&](IrpRecord& record) {
    if (record.generation == generation) {
      // With StackCount 3, a stop by the routine from location 1 leaves CurrentLocation at 2, so a
      // driver holds the IRP and it is sent. A stop by the routine from location 3 leaves 4, so it
      // is idle with its originator.
      record.state = irp->CurrentLocation <= irp->StackCount ? IrpState::sent : IrpState::idle;
    }
  });
}

// A completion routine returned another status: the IRP must still be the one it was, in its completion.
void verifyCompletionGoesOn(PIRP irp, ULONG64 serial, ULONG64 generation, const void* caller) {
  // The serial catches an IRP that was freed, even if a new one took its address. The generation
  // catches one that was reused or sent on.
  bool same = false;
  const bool live = IrpRegistry::instance().updateIfLive(irp, serial, [&](IrpRecord& record) {
    same = record.generation == generation && record.state == IrpState::completing;
  });
  if (!live || !same) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                 "a completion routine freed, reused or sent on the IRP and did not return "
                 "STATUS_MORE_PROCESSING_REQUIRED",
                 kComplete, caller, reinterpret_cast<ULONG_PTR>(irp));
  }
}

// The completion routine that ran last, if any.
struct LastRoutine {
  bool ran = false;
  nt::DriverId owner = nt::DriverId::kernel;
  NTSTATUS status = STATUS_SUCCESS;
  const void* routine = nullptr;
};

// The completion has reached the top: the IRP is finished as its origin asks.
void finishCompletion(PIRP irp, const LastRoutine& last, const void* caller) {
  IrpOrigin origin = IrpOrigin::driver;
  nt::DriverId allocator = nt::DriverId::kernel;
  bool buffered = false;
  ULONG outputLength = 0;
  machine::Event* completed = nullptr;
  // The fields are copied out under the registry's lock and used after it is released: finishing a
  // synchronous request frees the IRP, which takes the same non-recursive lock again.
  IrpRegistry::instance().update(irp, MULTIPLE_IRP_COMPLETE_REQUESTS, kComplete, caller, [&](IrpRecord& record) {
    origin = record.origin;
    allocator = record.allocator;
    buffered = record.buffered;
    outputLength = record.bufferedOutputLength;
    completed = record.completed;
    record.state = IrpState::completed;
  });
  if (origin == IrpOrigin::driver) {
    // The driver at fault: the one whose completion routine let the IRP go on, else its originator, who set none.
    const nt::DriverId culprit = last.ran ? last.owner : allocator;
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(last.status));
    const std::string how =
        last.ran ? "the completion routine of driver " + nt::driverName(last.owner) + " returned " + status
                 : std::string("no completion routine ran");
    nt::bugCheckAgainst(culprit, DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                        "an IRP of IoAllocateIrp (allocated by driver " + nt::driverName(allocator) +
                            ") completed to its end: " + how +
                            "; the completion routine of its originator must return STATUS_MORE_PROCESSING_REQUIRED",
                        kComplete, last.ran ? last.routine : caller, reinterpret_cast<ULONG_PTR>(irp),
                        static_cast<ULONG_PTR>(last.status));
  }
  // Checked before anything is copied back or signalled. With an output buffer of 16 bytes, a
  // successful Information of 16 passes and 20 is a bug check; a failed request is not checked.
  if (buffered && NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Information > outputLength) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                 "IoStatus.Information of a buffered request is larger than its output buffer", kComplete, caller,
                 reinterpret_cast<ULONG_PTR>(irp), irp->IoStatus.Information, outputLength);
  }
  if (origin == IrpOrigin::synchronousRequest) {
    nt::detail::finishSynchronousRequest(irp);
  } else {
    // Once the event is set, the issuing thread may finish the IRP, so neither the IRP nor its
    // record may be used after this.
    completed->set();
  }
}

}  // namespace

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver", caller);
  nt::detail::IoDevice& device = nt::detail::ioDevice(DeviceObject, "IoCallDriver", caller);
  // The serial is kept because the dispatch routine may complete and free the IRP, and a new IRP
  // could then have the same address.
  const ULONG64 serial = IrpRegistry::instance().update(
      Irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoCallDriver", caller, [&](IrpRecord& record) {
        if (record.state == IrpState::completed) {
          nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "sending an IRP that has completed", "IoCallDriver", caller,
                       reinterpret_cast<ULONG_PTR>(Irp));
        }
        // Location 1 is the lowest, so a driver there has nothing to hand on. An IRP with one
        // location starts at 2 and can be sent down once.
        if (Irp->CurrentLocation <= 1) {
          nt::bugCheck(NO_MORE_IRP_STACK_LOCATIONS, "sending an IRP that has no stack location left", "IoCallDriver",
                       caller, reinterpret_cast<ULONG_PTR>(Irp), static_cast<ULONG_PTR>(Irp->StackCount));
        }
        record.state = IrpState::sent;
        ++record.generation;
        // Location numbers start at 1 and the vectors at 0, and the target is one location lower,
        // hence the 2. A fresh IRP with two locations is at 3, so its first send uses index 1,
        // which is location 2.
        const auto below = static_cast<std::size_t>(Irp->CurrentLocation - 2);
        if (PDEVICE_OBJECT skipped = record.sentTo[below]; skipped != nullptr) {
          // IoSkipCurrentIrpStackLocation: the device above passes its own location down.
          --static_cast<nt::detail::IoDevice*>(skipped)->mIrpsHeld;
        }
        record.sentTo[below] = DeviceObject;
        // Clears the mark of an earlier trip through this location, so that the check after
        // dispatch sees just what this send caused.
        record.markedPending[below] = false;
        ++device.mIrpsHeld;
        return record.serial;
      });
  // Taken before dispatch, because afterwards the IRP may be gone or its location may have moved.
  const auto index = static_cast<std::size_t>(Irp->CurrentLocation - 2);
  --Irp->CurrentLocation;
  // The number and the pointer step down together; the rest of the code relies on both naming the
  // same location.
  PIO_STACK_LOCATION location = --Irp->Tail.Overlay.CurrentStackLocation;
  location->DeviceObject = DeviceObject;
  // Must come before the table lookup below, which would otherwise read past the end of the driver
  // object's MajorFunction array.
  if (location->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                 "sending an IRP with major function " + std::to_string(location->MajorFunction), "IoCallDriver",
                 caller, reinterpret_cast<ULONG_PTR>(Irp), location->MajorFunction);
  }
  const PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[location->MajorFunction];
  if (dispatch == nullptr) {
    nt::bugCheck(
        DRIVER_VERIFIER_IOMANAGER_VIOLATION,
        "the driver object has no dispatch routine for major function " + std::to_string(location->MajorFunction),
        "IoCallDriver", caller, reinterpret_cast<ULONG_PTR>(Irp), location->MajorFunction);
  }
  // Has to exist before the dispatch routine runs, since IoMarkIrpPending reports to DispatchFrame
  // during that call.
  nt::detail::DispatchFrame frame(Irp, nt::attributeCall(caller));
  // The device object stays while its dispatch routine runs: a REMOVE_DEVICE handler deletes it before returning.
  ObReferenceObject(DeviceObject);
  const NTSTATUS status = nt::detail::callDriverRoutine(device.mDriver, "dispatch routine", "IoCallDriver", caller,
                                                        [&] { return dispatch(DeviceObject, Irp); });
  bool marked = false;
  // If the IRP was freed during dispatch, the lookup fails without touching its memory and marked
  // stays false.
  IrpRegistry::instance().updateIfLive(Irp, serial, [&](IrpRecord& record) { marked = record.markedPending[index]; });
  frame.verifyReturn(status, marked, device.mDriver, caller);
  ObDereferenceObject(DeviceObject);
  return status;
}

VOID IoCompleteRequest(PIRP Irp, CCHAR) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, kComplete, caller);
  ULONG64 serial = 0;
  ULONG64 generation = 0;
  IrpRegistry::instance().update(Irp, MULTIPLE_IRP_COMPLETE_REQUESTS, kComplete, caller, [&](IrpRecord& record) {
    beginCompletion(Irp, record, caller);
    serial = record.serial;
    generation = record.generation;
  });
  LastRoutine last;
  // Ends above the top location. With StackCount 2 and a completion at location 1, the loop
  // handles locations 1 and 2 and leaves CurrentLocation at 3.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION done = Irp->Tail.Overlay.CurrentStackLocation;
    const auto index = static_cast<std::size_t>(Irp->CurrentLocation - 1);
    // Moves up before the routine is called: a routine is stored in the location below the driver
    // that set it, and that driver expects its own location to be the current one.
    ++Irp->CurrentLocation;
    ++Irp->Tail.Overlay.CurrentStackLocation;
    Irp->PendingReturned = (done->Control & SL_PENDING_RETURNED) != 0;
    releaseLocation(Irp, serial, index);
    const BOOLEAN cancelled = Irp->Cancel;
    // Evaluated before Control is cleared below, because the invoke flags are in it.
    const bool invoke = done->CompletionRoutine != nullptr && invokes(*done, Irp->IoStatus.Status, cancelled);
    const PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
    const PVOID context = done->Context;
    // The location is cleared before the call, since the routine may free the IRP, and so that the
    // next send through this location does not meet an old routine.
    done->Control = 0;
    done->CompletionRoutine = nullptr;
    done->Context = nullptr;
    if (!invoke) {
      // No routine runs here that could pass the pending mark up, so it is carried to the next
      // location. At the top there is no location to take it.
      if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
        Irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
      }
      continue;
    }
    nt::DriverId owner = nt::DriverId::kernel;
    IrpRegistry::instance().updateIfLive(Irp, serial,
                                         [&](IrpRecord& record) { owner = record.completionOwners[index]; });
    // Null when the originator set the routine, because it has no stack location and so no device
    // of its own.
    PDEVICE_OBJECT device =
        Irp->CurrentLocation <= Irp->StackCount ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
    const NTSTATUS status = nt::detail::callDriverRoutine(owner, "completion routine", kComplete, caller,
                                                          [&] { return routine(device, Irp, context); });
    if (status == STATUS_MORE_PROCESSING_REQUIRED) {
      // The routine may have freed the IRP. stopCompletion reads it just after the registry has
      // confirmed the serial and the generation, and nothing here may touch it afterwards.
      stopCompletion(Irp, serial, generation);
      return;
    }
    last = LastRoutine{true, owner, status, reinterpret_cast<const void*>(routine)};
    // Must precede the reads of Irp below, which are valid just while this is still the same live
    // IRP.
    verifyCompletionGoesOn(Irp, serial, generation, caller);
    // A driver whose routine lets completion go on must mark its own location when the lower one
    // was pending; otherwise the drivers above would take the request for one that finished
    // synchronously.
    if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount &&
        (Irp->Tail.Overlay.CurrentStackLocation->Control & SL_PENDING_RETURNED) == 0) {
      nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                   "a completion routine of driver " + nt::driverName(owner) +
                       " did not propagate PendingReturned (IoMarkIrpPending when Irp->PendingReturned)",
                   kComplete, reinterpret_cast<const void*>(routine), reinterpret_cast<ULONG_PTR>(Irp));
    }
  }
  finishCompletion(Irp, last, caller);
}
