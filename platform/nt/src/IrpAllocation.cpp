/*
 * Gives drivers IRPs of their own, takes them back and resets them for another use. Allocation and
 * release go through the registry's helpers, which keep the record and the memory in step. Before
 * an IRP is freed or reused, its record must show that a driver allocated it and that its
 * originator holds it now. Reuse keeps the memory and the serial but starts a new generation, so a
 * completion still running on the IRP can tell that it was overtaken.
 */
#include <cstring>
#include <string>

#include "IoRules.h"
#include "IrpRegistry.h"
#include "nt/BugCheck.h"
#include "nt/Irp.h"
#include "nt/KernelRules.h"
#include "nt/RuleBugCheck.h"

namespace {

using nt::detail::IrpOrigin;
using nt::detail::IrpRecord;
using nt::detail::IrpState;

// Whether the IRP's originator holds it now: before it was sent, or inside or after the completion routine that
// returned it to its originator.
bool heldByOriginator(const IRP* irp, const IrpRecord& record) {
  // IoCompleteRequest moves the location up before it calls a routine. With StackCount 2, the
  // routine stored in location 2 runs while CurrentLocation is 3, which is the originator's turn;
  // at 2 a driver below still has a claim.
  return record.state == IrpState::idle ||
         (record.state == IrpState::completing && irp->CurrentLocation == irp->StackCount + 1);
}

// The checks of IoFreeIrp and IoReuseIrp.
void requireFreeToTake(const IRP* irp, const IrpRecord& record, const char* service, const void* caller) {
  if (record.origin != IrpOrigin::driver) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                 std::string(service) + " on an IRP that the I/O manager made and finishes itself", service, caller,
                 reinterpret_cast<ULONG_PTR>(irp));
  }
  if (!heldByOriginator(irp, record)) {
    nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                 std::string(service) + " on an IRP that a driver still holds (sent and not completed back)", service,
                 caller, reinterpret_cast<ULONG_PTR>(irp), static_cast<ULONG_PTR>(irp->CurrentLocation),
                 static_cast<ULONG_PTR>(irp->StackCount));
  }
}

}  // namespace

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp", caller);
  return nt::detail::allocateIrp(StackSize, IrpOrigin::driver, "IoAllocateIrp", caller);
}

VOID IoFreeIrp(PIRP Irp) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp", caller);
  // The check runs before releaseIrp, because that call removes the record the check reads.
  nt::detail::IrpRegistry::instance().update(
      Irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoFreeIrp", caller,
      [&](IrpRecord& record) { requireFreeToTake(Irp, record, "IoFreeIrp", caller); });
  nt::detail::releaseIrp(Irp);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoReuseIrp", caller);
  nt::detail::IrpRegistry::instance().update(Irp, DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoReuseIrp", caller,
                                             [&](IrpRecord& record) {
                                               requireFreeToTake(Irp, record, "IoReuseIrp", caller);
                                               record.state = IrpState::idle;
                                               // Makes stopCompletion leave the state alone when
                                               // the IRP is reused inside its own completion
                                               // routine.
                                               ++record.generation;
                                               record.cancelOwner = nt::DriverId::kernel;
                                             });
  // Size and StackCount are saved because the memset wipes the header together with the stack
  // locations.
  const USHORT size = Irp->Size;
  const CHAR stackCount = Irp->StackCount;
  std::memset(static_cast<void*>(Irp), 0, size);
  Irp->Type = IO_TYPE_IRP;
  Irp->Size = size;
  Irp->StackCount = stackCount;
  // One above the top location means not sent yet. With three locations this is 4, and the pointer
  // below stands just past the third, so the first IoCallDriver steps down to location 3.
  Irp->CurrentLocation = static_cast<CHAR>(stackCount + 1);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + stackCount;
  Irp->IoStatus.Status = Status;
}
