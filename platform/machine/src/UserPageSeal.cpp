/*
 * Detects kernel code that touches user pages directly, by sealing the registered address spaces
 * and sorting the faults that follow. sealAll() closes the spaces that are open; a later fault
 * reaches classify(), which reports it if kernel code runs, and otherwise opens the space and lets
 * the access run again. The anyOpen flag links the two: whatever opens a space sets it, and
 * sealAll() does its work only when it finds it set. Locks are taken in the order seal, then
 * space.
 */
#include "UserPageSeal.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "machine/Fatal.h"
#include "machine/FaultHandler.h"

namespace machine {
namespace {

constexpr std::size_t kMaxSpaces = 1024;

struct Seal {
  std::mutex lock;  // adding, removing and sealing spaces; the fault handler only tries it
  std::array<AddressSpace*, kMaxSpaces> spaces{};
  std::atomic<KernelCodeQuery> kernelCode{nullptr};
  std::atomic<UserTouchReport> report{nullptr};
  std::atomic<bool> anyOpen{true};
};

Seal& seal() {
  static Seal* shared = new Seal;
  return *shared;
}

}  // namespace

void UserPageSeal::add(AddressSpace* space) {
  Seal& shared = seal();
  std::lock_guard guard(shared.lock);
  for (AddressSpace*& slot : shared.spaces) {
    if (slot == nullptr) {
      slot = space;
      // The next sealAll() must not skip its walk, or it would miss the new space.
      shared.anyOpen.store(true);
      return;
    }
  }
  fatal("more process address spaces than the user page seal holds");
}

void UserPageSeal::remove(AddressSpace* space) {
  Seal& shared = seal();
  std::lock_guard guard(shared.lock);
  for (AddressSpace*& slot : shared.spaces) {
    if (slot == space) {
      slot = nullptr;
    }
  }
}

void UserPageSeal::sealAll() {
  Seal& shared = seal();
  // Read before the exchange: threads enter kernel code often, and most find nothing open.
  if (shared.kernelCode.load() == nullptr || !shared.anyOpen.load(std::memory_order_relaxed) ||
      !shared.anyOpen.exchange(false)) {
    return;
  }
  // The flag was cleared before this walk, so a space opened during it sets the flag again and the
  // next call seals it.
  std::lock_guard guard(shared.lock);
  for (AddressSpace* space : shared.spaces) {
    if (space != nullptr && !space->mSealed.load()) {
      std::unique_lock spaceGuard(space->mLock);
      space->sealLocked();
    }
  }
}

void UserPageSeal::noteOpened() {
  seal().anyOpen.store(true);
}

void UserPageSeal::resealAfterGuardedAccess() {
  if (runsKernelCode()) {
    sealAll();
  }
}

FaultVerdict UserPageSeal::classify(const Fault& fault) {
  Seal& shared = seal();
  // A lock held elsewhere is let go soon: the access faults again and comes back here.
  std::unique_lock guard(shared.lock, std::try_to_lock);
  // The handler must not block here: the thread it interrupted may hold a lock that others need.
  if (!guard.owns_lock()) {
    return FaultVerdict::retry;
  }
  for (AddressSpace* space : shared.spaces) {
    if (space == nullptr) {
      continue;
    }
    std::shared_lock spaceGuard(space->mLock, std::try_to_lock);
    if (!spaceGuard.owns_lock()) {
      return FaultVerdict::retry;
    }
    const auto access = fault.write ? AddressSpace::Access::write : AddressSpace::Access::read;
    const AddressSpace::PageCheck check = space->pageAllows(fault.address, access);
    if (check == AddressSpace::PageCheck::outside) {
      continue;
    }
    if (runsKernelCode()) {
      const UserPageTouch touch{fault.address, fault.write, fault.instruction, &space->mOwner, space};
      // Both locks are dropped before the report, which is not expected to return and may itself
      // need them.
      spaceGuard.unlock();
      guard.unlock();
      shared.report.load()(touch);
      fatal("the user page report returned");
    }
    // Tested after the kernel check, so kernel code is reported even where the page would have
    // refused the access.
    if (check == AddressSpace::PageCheck::refused) {
      return FaultVerdict::notMine;  // an access violation of user code
    }
    // Opens the space as a whole, so the retried access and later ones to its allowed pages need
    // no further fault until the next seal.
    space->openLocked();
    shared.anyOpen.store(true);
    return FaultVerdict::retry;
  }
  return FaultVerdict::notMine;
}

void enforceUserPageSeal(KernelCodeQuery kernelCode, UserTouchReport report) {
  Seal& shared = seal();
  // The report is set before the query, because classify() calls it as soon as the query can say
  // that kernel code runs.
  shared.report.store(report);
  shared.kernelCode.store(kernelCode);
  addFaultClassifier(UserPageSeal::classify);
}

void sealUserPages() {
  UserPageSeal::sealAll();
}

bool runsKernelCode() {
  const KernelCodeQuery query = seal().kernelCode.load();
  // Without a query no thread counts as running kernel code.
  return query != nullptr && query();
}

}  // namespace machine
