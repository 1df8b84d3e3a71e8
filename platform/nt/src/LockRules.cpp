/*
 * Checks how drivers use spin locks. verifyLockOrder compares a lock about to be taken with those
 * the thread holds and records the order in a graph shared by all threads; noteLockTaken and
 * noteLockReleased keep the thread's own list and the table of holders. A broken rule ends in
 * bugCheck, called after the table's mutex is released. The holder table also lets spinTooLong
 * name who keeps a spinner waiting.
 */
#include "nt/LockRules.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

// The defaults are what spinTooLong reports when no holder is recorded.
struct Holder {
  KIRQL oldIrql = PASSIVE_LEVEL;
  DriverId driver = DriverId::kernel;
  const void* caller = nullptr;
  ULONG_PTR thread = 0;
};

struct LockTable {
  std::mutex lock;
  std::map<const void*, std::set<const void*>> takenAfter;  // edge a -> b: b was taken while a was held
  std::unordered_map<const void*, Holder> holders;
};

LockTable& table() {
  // Never deleted, so the table outlives static destruction at exit.
  static auto* const shared = new LockTable;
  return *shared;
}

// The locks the calling thread holds, as far as its slots record them.
std::span<const void* const> heldLocks() {
  const ThreadState& state = threadState();
  // lockCount goes on counting past the last slot, so it is capped here; locks beyond the slots
  // take no part in the order check.
  return {state.locks, std::min<size_t>(state.lockCount, std::size(state.locks))};
}

std::atomic<long long> sSpinBoundMs{2000};

std::string hexText(const void* address) {
  // Room for the 0x, two digits per byte and the terminator: 19 characters for an 8-byte pointer.
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

// Whether to can be reached from from along the edges. Under the table lock.
bool reaches(const LockTable& shared, const void* from, const void* to) {
  // A depth-first search with its own stack. seen keeps a lock that several paths lead to from
  // being searched twice.
  std::vector<const void*> pending{from};
  std::set<const void*> seen{from};
  while (!pending.empty()) {
    const void* at = pending.back();
    pending.pop_back();
    if (at == to) {
      return true;
    }
    const auto edges = shared.takenAfter.find(at);
    if (edges == shared.takenAfter.end()) {
      continue;
    }
    for (const void* next : edges->second) {
      if (seen.insert(next).second) {
        pending.push_back(next);
      }
    }
  }
  return false;
}

}  // namespace

void verifyLockOrder(const void* lock, const char* service, const void* caller) {
  // A first lock has no order to check, so it costs no shared mutex.
  if (heldLocks().empty()) {
    return;
  }
  LockTable& shared = table();
  std::unique_lock guard(shared.lock);
  for (const void* held : heldLocks()) {
    if (held == lock) {
      continue;
    }
    std::set<const void*>& after = shared.takenAfter[held];
    // An edge is inserted only after the opposite path was ruled out, so a known edge needs no
    // second search.
    if (after.count(lock) != 0) {
      continue;
    }
    // Looks for a path the other way, through other locks too. With edges a -> b and b -> c,
    // taking a while holding c finds a -> b -> c and is reported, though a and c were never held
    // together before.
    if (reaches(shared, lock, held)) {
      guard.unlock();
      bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
               "lock order inversion in driver " + driverName(threadState().driver) + ": taking lock " + hexText(lock) +
                   " while holding " + hexText(held) + ", which was taken after it before",
               service, caller, reinterpret_cast<ULONG_PTR>(lock), reinterpret_cast<ULONG_PTR>(held));
    }
    after.insert(lock);
  }
}

void noteLockTaken(const void* lock, KIRQL oldIrql, const void* caller) {
  ThreadState& state = threadState();
  if (state.lockCount < std::size(state.locks)) {
    state.locks[state.lockCount] = lock;
  }
  // Counted even without a free slot, so that releases can balance it.
  ++state.lockCount;
  LockTable& shared = table();
  std::lock_guard guard(shared.lock);
  shared.holders[lock] = Holder{oldIrql, threadState().driver, caller, threadToken()};
}

void noteLockReleased(const void* lock, const KIRQL* newIrql, const char* service, const void* caller) {
  ThreadState& state = threadState();
  const size_t recorded = std::min<size_t>(state.lockCount, std::size(state.locks));
  // Searches from the newest lock, as releases mostly run in reverse order. Releasing B from the
  // slots A, B, C moves C down and keeps the order of the rest.
  for (size_t at = recorded; at-- > 0;) {
    if (state.locks[at] == lock) {
      std::copy(state.locks + at + 1, state.locks + recorded, state.locks + at);
      --state.lockCount;
      break;
    }
    if (at == 0 && state.lockCount > recorded) {
      --state.lockCount;  // one of those past the last slot
    }
  }
  LockTable& shared = table();
  std::unique_lock guard(shared.lock);
  const auto found = shared.holders.find(lock);
  if (found == shared.holders.end()) {
    return;
  }
  // Copied out before the entry is erased. A null newIrql means there is no level to compare.
  const KIRQL acquiredFrom = found->second.oldIrql;
  shared.holders.erase(found);
  guard.unlock();
  // A lock taken at PASSIVE_LEVEL and released to DISPATCH_LEVEL is reported here.
  if (newIrql != nullptr && *newIrql != acquiredFrom) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "releasing a spin lock to " + irqlName(*newIrql) + " in driver " + driverName(threadState().driver) +
                 "; it was acquired from " + irqlName(acquiredFrom),
             service, caller, reinterpret_cast<ULONG_PTR>(lock), *newIrql, acquiredFrom);
  }
}

// Drops the edges from the lock and, by walking the other sets, those to it. Otherwise a new lock
// at the same address would inherit the old order and be reported for inversions it never made.
void forgetLock(const void* lock) {
  LockTable& shared = table();
  std::lock_guard guard(shared.lock);
  shared.takenAfter.erase(lock);
  for (auto& [from, after] : shared.takenAfter) {
    after.erase(lock);
  }
}

void spinTooLong(const void* lock, const char* service, const void* caller) {
  Holder holder;
  {
    LockTable& shared = table();
    std::lock_guard guard(shared.lock);
    const auto found = shared.holders.find(lock);
    if (found != shared.holders.end()) {
      // Copied, so that the report is built without the mutex while the real holder may be
      // releasing.
      holder = found->second;
    }
  }
  char holderCaller[2 + 2 * sizeof(void*) + 1];
  std::snprintf(holderCaller, sizeof holderCaller, "%p", holder.caller);
  bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
           "spinning on lock " + hexText(lock) + " for longer than " + std::to_string(spinBound().count()) +
               " ms: the spinner is driver " + driverName(threadState().driver) + ", the holder is driver " +
               driverName(holder.driver) + " (acquired at " + holderCaller + ")",
           service, caller, reinterpret_cast<ULONG_PTR>(lock), holder.thread,
           reinterpret_cast<ULONG_PTR>(holder.caller));
}

std::chrono::milliseconds spinBound() {
  return std::chrono::milliseconds(sSpinBoundMs.load());
}

void setSpinBound(std::chrono::milliseconds bound) {
  sSpinBoundMs.store(bound.count());
}

}  // namespace nt::detail
