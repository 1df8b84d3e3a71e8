/*
 * Remembers which memory ranges are in use, and by whom, so that freeing pool that overlaps one
 * raises a bug check. Ranges are added and dropped by user, while the check scans all of them.
 */
#include "nt/InFlightMemory.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

struct Use {
  ULONG_PTR begin;
  ULONG_PTR end;
  // Only the pointer is kept, so the text must outlive the entry.
  const char* what;
  DriverId owner;
};

struct Uses {
  std::mutex lock;
  // One user may hold several ranges; forgetInFlight() drops them all at once.
  std::unordered_multimap<const void*, Use> byUser;
};

Uses& uses() {
  static auto* const shared = new Uses;
  return *shared;
}

}  // namespace

void noteInFlight(const void* user, const void* begin, SIZE_T bytes, const char* what, DriverId owner) {
  const auto start = reinterpret_cast<ULONG_PTR>(begin);
  std::lock_guard guard(uses().lock);
  uses().byUser.emplace(user, Use{start, start + bytes, what, owner});
}

void forgetInFlight(const void* user) {
  std::lock_guard guard(uses().lock);
  uses().byUser.erase(user);
}

void verifyNothingInFlightIn(const void* block, SIZE_T bytes, const char* service, const void* caller) {
  const auto start = reinterpret_cast<ULONG_PTR>(block);
  const ULONG_PTR end = start + bytes;
  Use found{};
  bool any = false;
  {
    std::lock_guard guard(uses().lock);
    for (const auto& [user, use] : uses().byUser) {
      // Ranges that merely touch do not overlap: [0x100, 0x200) and [0x200, 0x300) pass.
      if (use.begin < end && start < use.end) {
        // Copied, because the entry may be erased once the lock is released.
        found = use;
        any = true;
        break;
      }
    }
  }
  if (any) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             std::string("freeing pool that holds ") + found.what + " of driver " + driverName(found.owner), service,
             caller, start, found.begin);
  }
}

}  // namespace nt::detail
