#include "TransferScheduler.h"

#include <string>
#include <utility>
#include <vector>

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

std::uint32_t TransferScheduler::run() {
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
  struct Due {
    Entry* entry;
    bool ending;
    bool finished;
  };
  const machine::Ticks now = machine::Clock::now();
  std::vector<Due> due;
  {
    std::lock_guard lock(mLock);
    for (Entry& entry : mPending) {
      if (entry.ending || entry.transfer->nextService() <= now) {
        entry.inService = true;
        due.push_back({&entry, entry.ending.has_value(), false});
      }
    }
  }
  const BusTime time{mClock, now, mClock.frameIndexAt(now)};
  for (Due& item : due) {
    if (!item.ending) {
      item.finished = item.entry->transfer->service(time);
    }
  }
  std::vector<std::unique_ptr<Transfer>> completed;
  {
    std::lock_guard lock(mLock);
    for (Due& item : due) {
      Entry& entry = *item.entry;
      entry.inService = false;
      if (!item.finished && !entry.ending) {
        continue;
      }
      if (!item.finished) {
        entry.transfer->end(*entry.ending);
      }
      forgetTransferInFlight(entry.transfer.get());
      completed.push_back(std::move(entry.transfer));
    }
    mPending.remove_if([](const Entry& entry) { return entry.transfer == nullptr; });
  }
  for (const std::unique_ptr<Transfer>& transfer : completed) {
    deliver(*transfer);
  }
}

machine::Ticks TransferScheduler::earliestService(machine::Ticks now) const {
  machine::Ticks earliest = machine::kNoDeadline;
  for (const Entry& entry : mPending) {
    if (entry.inService) {
      continue;
    }
    const machine::Ticks next = entry.ending ? now : entry.transfer->nextService();
    earliest = next < earliest ? next : earliest;
  }
  return earliest;
}

void TransferScheduler::rearm(machine::Ticks now) {
  if (earliestService(now) < mSleepsUntil) {
    mSleepsUntil = now;
    mWake.set();
  }
}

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
