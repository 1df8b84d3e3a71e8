/*
 * Creates and destroys IRPs together with their records. Allocation takes one zeroed pool block
 * for the header and its stack locations, sets it to the unsent state and registers it under its
 * address. Release undoes both in reverse order, and a mutex guards the table throughout.
 */
#include "IrpRegistry.h"

#include <cstring>

#include "PoolInternal.h"
#include "nt/DriverContext.h"

namespace nt::detail {
namespace {

// "Irp ": the tag of IRP blocks.
constexpr ULONG kIrpTag = 0x20707249;

}  // namespace

IrpRegistry& IrpRegistry::instance() {
  // Allocated once and not deleted, so it remains usable while other static objects are destroyed
  // at exit.
  static IrpRegistry* const registry = new IrpRegistry;
  return *registry;
}

ULONG64 IrpRegistry::add(const IRP* irp, IrpRecord record) {
  std::lock_guard guard(mLock);
  // Serials are not reused, which lets updateIfLive tell a new IRP from a freed one at the same
  // address.
  record.serial = mNextSerial++;
  const ULONG64 serial = record.serial;
  mRecords[irp] = std::move(record);
  return serial;
}

void IrpRegistry::remove(const IRP* irp) {
  std::lock_guard guard(mLock);
  mRecords.erase(irp);
}

PIRP allocateIrp(CCHAR stackSize, IrpOrigin origin, const char* service, const void* caller) {
  if (stackSize < 1) {
    return nullptr;
  }
  const SIZE_T bytes = sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(poolAllocate(NonPagedPool, bytes, kIrpTag, service, caller));
  if (irp == nullptr) {
    return nullptr;
  }
  std::memset(static_cast<void*>(irp), 0, bytes);
  irp->Type = IO_TYPE_IRP;
  irp->Size = static_cast<USHORT>(bytes);
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  // Locations follow the header directly. With stackSize 2, this points just past the second one,
  // matching CurrentLocation 3.
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  IrpRecord record;
  record.origin = origin;
  record.allocator = attributeCall(caller);
  record.completionOwners.assign(static_cast<std::size_t>(stackSize), DriverId::kernel);
  record.sentTo.assign(static_cast<std::size_t>(stackSize), nullptr);
  record.markedPending.assign(static_cast<std::size_t>(stackSize), false);
  IrpRegistry::instance().add(irp, std::move(record));
  return irp;
}

void releaseIrp(PIRP irp) {
  // Removed before the memory is freed: otherwise a new IRP could get the same address and this
  // call would erase its record.
  IrpRegistry::instance().remove(irp);
  DriverScope kernel(DriverId::kernel);
  poolFree(irp, kIrpTag, true, "IoFreeIrp", __builtin_return_address(0));
}

}  // namespace nt::detail
