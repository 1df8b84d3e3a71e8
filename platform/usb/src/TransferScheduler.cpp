/*
 * Holds the pending transfers and drives them from one bus thread. Callers add or end transfers
 * under mLock and wake the thread when something falls due sooner than it planned. Each pass()
 * picks the due entries under the lock, services them without it, then takes the lock again to
 * apply endings and collect what is complete, and finally calls the completion routines unlocked.
 * Ending a transfer only marks its entry; the bus thread completes it.
 */
#include "TransferScheduler.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Pipe.h"
#include "machine/Fatal.h"
#include "machine/Process.h"
#include "machine/Wait.h"
#include "nt/BugCheck.h"
#include "nt/Irql.h"
#include "nt/IrqlRules.h"
#include "nt/ObjectManager.h"
#include "nt/RuleBugCheck.h"
#include "nt/SpinLock.h"
#include "nt/SpinLockCount.h"
#include "nt/SystemObjects.h"
#include "usb/UrbRules.h"
#include "usb/UsbdNtStatus.h"

namespace usb::detail {

TransferScheduler::TransferScheduler(const BusClock& clock) : mClock(clock) {
  mThread = machine::Thread::start(nt::systemProcess().shared_from_this(), [this] { return run(); });
  if (!mThread) {
    machine::fatal("the USB bus thread cannot be started");
  }
}

// The thread leaves only when mPending is empty, so a transfer that has no due time, such as one
// with a timeout fault, must be ended first or this wait does not return.
TransferScheduler::~TransferScheduler() {
  {
    std::lock_guard lock(mLock);
    mStopping = true;
  }
  mWake.set();
  machine::wait(*mThread, machine::kNoDeadline);
}

void TransferScheduler::add(std::unique_ptr<Transfer> transfer) {
  std::lock_guard lock(mLock);
  admit(std::move(transfer));
  rearm(machine::Clock::now());
}

void TransferScheduler::admit(std::unique_ptr<Transfer> transfer) {
  const UrbCompletion& completion = transfer->completion();
  // A false answer means that the request was cancelled before it got here. The transfer is queued
  // all the same, already marked as ending, so that its completion takes the usual path through
  // the bus thread.
  const bool cancelled = completion.pending != nullptr && !completion.pending(completion.context, transfer->urb());
  noteTransferInFlight(transfer.get(), *transfer->urb());
  mPending.push_back({std::move(transfer), std::nullopt, false});
  if (cancelled) {
    mPending.back().ending = USBD_STATUS_CANCELED;
  }
}

bool TransferScheduler::end(PURB urb, USBD_STATUS status) {
  std::lock_guard lock(mLock);
  for (Entry& entry : mPending) {
    if (entry.transfer->urb() == urb) {
      // The first ending wins: a transfer aborted and then cancelled keeps the abort's status, and
      // the caller still gets true.
      if (!entry.ending) {
        entry.ending = status;
      }
      rearm(machine::Clock::now());
      return true;
    }
  }
  return false;
}

ULONG TransferScheduler::endAll(const std::function<bool(const Transfer&)>& matches, USBD_STATUS status,
                                std::unique_ptr<Transfer>* after) {
  std::lock_guard lock(mLock);
  ULONG ended = 0;
  for (Entry& entry : mPending) {
    if (!entry.ending && matches(*entry.transfer)) {
      entry.ending = status;
      ++ended;
    }
  }
  // Admitted under the same lock, so nothing can slip in between the ended transfers and this one.
  // When nothing matched, the caller keeps ownership.
  if (ended > 0 && after != nullptr) {
    admit(std::move(*after));
  }
  rearm(machine::Clock::now());
  return ended;
}

ULONG TransferScheduler::pendingCount(const std::function<bool(const Transfer&)>& matches) const {
  std::lock_guard lock(mLock);
  ULONG count = 0;
  for (const Entry& entry : mPending) {
    count += matches(*entry.transfer) ? 1 : 0;
  }
  return count;
}

void TransferScheduler::missFrames(MissedFrames frames) {
  std::lock_guard lock(mLock);
  const LONG64 current = mClock.frameIndexAt(machine::Clock::now());
  // Packets are exchanged after their frame has ended, so a range must outlive its last frame a
  // little. In frame 100, a range until 98 is dropped and one until 99 stays.
  std::erase_if(mMissed, [current](const MissedFrames& range) { return range.until + 1 < current; });
  mMissed.push_back(frames);
}

std::uint32_t TransferScheduler::run() {
  machine::Thread::current().raiseToDispatchStanding();
  for (;;) {
    machine::Ticks until;
    {
      std::lock_guard lock(mLock);
      if (mStopping && mPending.empty()) {
        return 0;
      }
      until = mSleepsUntil = earliestService(machine::Clock::now());
    }
    machine::wait(mWake, until);
    pass();
  }
}

void TransferScheduler::pass() {
  const machine::Ticks now = machine::Clock::now();
  std::vector<Due> due;
  std::vector<MissedFrames> missed;
  {
    std::lock_guard lock(mLock);
    missed = mMissed;
    for (Entry& entry : mPending) {
      // The pointers to entries stay valid while the lock is released, because only this thread
      // removes entries, further down in this method.
      if (!entry.finished && (entry.ending || entry.transfer->nextService() <= now)) {
        entry.inService = true;
        due.push_back({&entry, entry.ending.has_value(), false});
      }
    }
  }
  serviceInFrameOrder(due, now, missed);
  std::vector<std::unique_ptr<Transfer>> completed;
  {
    std::lock_guard lock(mLock);
    for (Due& item : due) {
      Entry& entry = *item.entry;
      entry.inService = false;
      // Catches an ending that arrived before or during the service. A transfer that finished in
      // the meantime keeps its own result.
      if (!item.finished && entry.ending) {
        entry.transfer->end(*entry.ending);
        item.finished = true;
      }
      entry.finished = item.finished;
    }
    // A bus completes the transfers of an isochronous pipe in their order: one that finished while an earlier one
    // of its pipe is still held waits for it. An ended transfer goes at once.
    std::vector<const Pipe*> behind;
    for (Entry& entry : mPending) {
      const Pipe* pipe = entry.transfer->pipe();
      const bool ordered = pipe != nullptr && pipe->type() == UsbdPipeTypeIsochronous;
      const bool waits = ordered && std::find(behind.begin(), behind.end(), pipe) != behind.end();
      // mPending is in order of admission, so the first transfer of a pipe that stays blocks the
      // later ones: with A unfinished, B and C wait even when both are finished.
      if (!entry.finished || (waits && !entry.ending)) {
        if (ordered && !waits) {
          behind.push_back(pipe);
        }
        continue;
      }
      forgetTransferInFlight(entry.transfer.get());
      completed.push_back(std::move(entry.transfer));
    }
    // Entries go before their routines run, so that a routine may submit the same URB again
    // without end() finding the old entry.
    mPending.remove_if([](const Entry& entry) { return entry.transfer == nullptr; });
  }
  for (const std::unique_ptr<Transfer>& transfer : completed) {
    deliver(*transfer);
  }
}

// A bus thread that wakes late still moves the frames it passed one after the other, as the bus does: every
// transfer's packets of one frame go before any packet of the next (an IN packet that returns an earlier OUT
// packet finds it sent).
void TransferScheduler::serviceInFrameOrder(std::vector<Due>& due, machine::Ticks now,
                                            std::span<const MissedFrames> missed) {
  const LONG64 current = mClock.frameIndexAt(now);
  LONG64 first = current;
  for (const Due& item : due) {
    if (!item.ending) {
      first = std::min(first, mClock.frameIndexAt(item.entry->transfer->nextService()));
    }
  }
  // Steps through the frames in which something is due. Waking in frame 103 with A due in 101 and
  // each frame after, and B due in 102, it serves A, then A and B, then A. Taking at least step +
  // 1 guarantees progress when a transfer asks for the same frame again.
  for (LONG64 step = first, next = current + 1; step <= current; step = std::max(next, step + 1)) {
    const machine::Ticks at = step < current ? mClock.frameStart(step) : now;
    const BusTime time{mClock, at, step, missed};
    next = current + 1;
    for (Due& item : due) {
      Transfer& transfer = *item.entry->transfer;
      if (item.ending || item.finished) {
        continue;
      }
      if (transfer.nextService() <= at) {
        item.finished = transfer.service(time);
      }
      if (!item.finished && transfer.nextService() <= now) {
        next = std::min(next, mClock.frameIndexAt(transfer.nextService()));
      }
    }
  }
}

machine::Ticks TransferScheduler::earliestService(machine::Ticks now) const {
  machine::Ticks earliest = machine::kNoDeadline;
  for (const Entry& entry : mPending) {
    // Entries in service are looked at again when the pass ends. A finished one that waits for its
    // pipe has no time of its own; counting it would keep the thread spinning.
    if (entry.inService || (entry.finished && !entry.ending)) {
      continue;
    }
    const machine::Ticks next = entry.ending ? now : entry.transfer->nextService();
    earliest = next < earliest ? next : earliest;
  }
  return earliest;
}

void TransferScheduler::rearm(machine::Ticks now) {
  if (earliestService(now) < mSleepsUntil) {
    // Recording the wake keeps later calls from setting the event again until the thread has
    // planned its next sleep.
    mSleepsUntil = now;
    mWake.set();
  }
}

// Runs without mLock, so the routine may submit or end transfers. It runs at DISPATCH_LEVEL as the
// driver that submitted the URB, and must return at that level with no spin lock held, or the
// system bug checks.
void TransferScheduler::deliver(Transfer& transfer) {
  const UrbCompletion& completion = transfer.completion();
  const auto routine = reinterpret_cast<const void*>(completion.routine);
  KIRQL previous;
  KeRaiseIrql(DISPATCH_LEVEL, &previous);
  {
    nt::DriverScope scope(transfer.driver());
    nt::detail::RoutineIrql entry;
    completion.routine(completion.context, transfer.urb(), irpStatusOf(transfer.urb()->UrbHeader.Status));
  }
  if (nt::spinLocksHeld() > 0) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                 "a URB completion returns holding " + std::to_string(nt::spinLocksHeld()) + " spin lock(s)",
                 "USB completion", routine, nt::spinLocksHeld());
  }
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a URB completion returns at another IRQL", "USB completion",
                 routine, KeGetCurrentIrql());
  }
  KeLowerIrql(previous);
}

}  // namespace usb::detail
