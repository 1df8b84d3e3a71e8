/*
 * Raises a bug check when a block being freed still holds a set timer or a queued DPC, whose links
 * would otherwise dangle.
 */
#include "FreedMemoryCheck.h"

#include "DpcQueue.h"
#include "KernelTimer.h"
#include "machine/DispatcherLock.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {

void verifyNoTimerOrDpcIn(const void* block, SIZE_T bytes, const char* service, const void* caller) {
  const void* const end = static_cast<const UCHAR*>(block) + bytes;
  bool timer = false;
  bool dpc = false;
  {
    // One lock covers both searches and is released before the bug check.
    machine::DispatcherLock lock;
    timer = KernelTimer::anySetIn(lock, block, end);
    // started() keeps a mere check from creating the DPC thread.
    const DpcQueue* queue = DpcQueue::started();
    dpc = queue != nullptr && queue->anyQueuedIn(lock, block, end);
  }
  if (timer || dpc) {
    bugCheck(TIMER_OR_DPC_INVALID,
             timer ? "freeing memory that holds a set timer" : "freeing memory that holds a queued DPC", service,
             caller, reinterpret_cast<ULONG_PTR>(block), bytes);
  }
}

}  // namespace nt::detail
