/*
 * Driver-facing DPC services over one shared DpcQueue: a DPC is initialised, inserted with two
 * arguments, and can then be removed or flushed. Initialise, insert and remove take the dispatcher
 * lock here and hand it to the queue; the flush takes none here.
 */
#include "nt/KeDpc.h"

#include "DpcQueue.h"
#include "machine/DispatcherLock.h"
#include "nt/BugCheck.h"
#include "nt/DpcThread.h"
#include "nt/DriverContext.h"
#include "nt/KernelRules.h"
#include "nt/PoolRanges.h"
#include "nt/RuleBugCheck.h"

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  const void* caller = __builtin_return_address(0);
  nt::detail::DpcQueue& queue = nt::detail::DpcQueue::instance();
  {
    machine::DispatcherLock lock;
    // The range Dpc to Dpc + 1 covers just this object. The test comes before the writes below,
    // which would overwrite the fields of a DPC still in the queue.
    if (queue.anyQueuedIn(lock, Dpc, Dpc + 1)) {
      nt::bugCheck(TIMER_OR_DPC_INVALID, "initialising a DPC that is queued", "KeInitializeDpc", caller,
                   reinterpret_cast<ULONG_PTR>(Dpc));
    }
  }
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
  Dpc->SystemArgument1 = nullptr;
  Dpc->SystemArgument2 = nullptr;
  Dpc->QueueNext = nullptr;
  // Records the driver that initialises the DPC, which need not be the one that queues it later.
  Dpc->Driver = static_cast<ULONG>(nt::attributeCall(caller));
  Dpc->Inserted = FALSE;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  // Checked before the lock is taken and before the queue touches the DPC.
  nt::detail::verifyResidentAtDispatch(Dpc, "KeInsertQueueDpc", __builtin_return_address(0));
  nt::detail::DpcQueue& queue = nt::detail::DpcQueue::instance();
  machine::DispatcherLock lock;
  return queue.insert(lock, *Dpc, SystemArgument1, SystemArgument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
  nt::detail::DpcQueue& queue = nt::detail::DpcQueue::instance();
  machine::DispatcherLock lock;
  return queue.remove(lock, *Dpc) ? TRUE : FALSE;
}

VOID KeFlushQueuedDpcs() {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs", __builtin_return_address(0));
  nt::detail::DpcQueue::instance().flush();
}

namespace nt {

machine::Thread& dpcThread() {
  return detail::DpcQueue::instance().thread();
}

}  // namespace nt
