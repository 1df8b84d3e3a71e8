/*
 * Finds the live pool block that contains an address, and bug checks a thread that touches paged
 * pool at DISPATCH_LEVEL or above. Blocks are kept in maps ordered by start address, with paged
 * ones entered a second time in a smaller map. The two locks are taken one after the other and
 * never nested, so they cannot deadlock against each other.
 */
#include "nt/PoolRanges.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

struct Range {
  SIZE_T bytes;
  POOL_TYPE type;
};

struct Ranges {
  std::mutex lock;
  std::map<ULONG_PTR, Range> blocks;  // by start
  // The paged blocks alone, which every check at DISPATCH_LEVEL asks about: a lock and a map of their own, and
  // their count, read without the lock, spares the check both while none is allocated.
  std::mutex pagedLock;
  std::map<ULONG_PTR, SIZE_T> paged;
  std::atomic<std::size_t> pagedCount{0};
};

Ranges& ranges() {
  static auto* const shared = new Ranges;
  return *shared;
}

// The block holding at, or null. Under the lock.
const std::pair<const ULONG_PTR, Range>* holding(ULONG_PTR at) {
  // Live blocks do not overlap, so the last one starting at or below the address is the sole
  // candidate. For a block at 0x1000 of 0x40 bytes, 0x103F is inside and 0x1040 is not; a block of
  // zero bytes holds no address.
  auto found = ranges().blocks.upper_bound(at);
  if (found == ranges().blocks.begin()) {
    return nullptr;
  }
  --found;
  return at < found->first + found->second.bytes ? &*found : nullptr;
}

// A paged block holding at, or false. Under the paged lock.
bool pagedHolding(ULONG_PTR at) {
  auto found = ranges().paged.upper_bound(at);
  if (found == ranges().paged.begin()) {
    return false;
  }
  --found;
  return at < found->first + found->second;
}

void notePagedBlock(ULONG_PTR start, SIZE_T bytes, bool paged) {
  Ranges& shared = ranges();
  std::lock_guard guard(shared.pagedLock);
  if (paged) {
    shared.paged[start] = bytes;
  } else {
    shared.paged.erase(start);
  }
  // Stored while the lock is held, so the count follows the map's size in the order of the
  // changes.
  shared.pagedCount.store(shared.paged.size(), std::memory_order_release);
}

}  // namespace

void notePoolBlock(const void* block, SIZE_T bytes, POOL_TYPE type) {
  const auto start = reinterpret_cast<ULONG_PTR>(block);
  {
    std::lock_guard guard(ranges().lock);
    ranges().blocks[start] = Range{bytes, type};
  }
  if (type == PagedPool) {
    notePagedBlock(start, bytes, true);
  }
}

void forgetPoolBlock(const void* block) {
  const auto start = reinterpret_cast<ULONG_PTR>(block);
  bool paged = false;
  {
    std::lock_guard guard(ranges().lock);
    const auto found = ranges().blocks.find(start);
    // An address that was never noted is ignored.
    if (found == ranges().blocks.end()) {
      return;
    }
    // The type is read before the entry is erased, as the caller gives only the address.
    paged = found->second.type == PagedPool;
    ranges().blocks.erase(found);
  }
  if (paged) {
    notePagedBlock(start, 0, false);
  }
}

bool poolBlockHolding(const void* address, const void** block, SIZE_T* bytes) {
  std::lock_guard guard(ranges().lock);
  const auto* found = holding(reinterpret_cast<ULONG_PTR>(address));
  // On a miss the outputs keep their old values.
  if (found == nullptr) {
    return false;
  }
  *block = reinterpret_cast<const void*>(found->first);
  *bytes = found->second.bytes;
  return true;
}

void verifyResidentAtDispatch(const void* address, const char* service, const void* caller) {
  const ThreadState& state = threadState();
  if (state.irql < DISPATCH_LEVEL) {
    return;
  }
  const auto at = reinterpret_cast<ULONG_PTR>(address);
  // Zero means that no paged block exists to be touched, so the lock can be skipped.
  if (ranges().pagedCount.load(std::memory_order_acquire) == 0) {
    return;
  }
  bool inPaged = false;
  {
    std::lock_guard guard(ranges().pagedLock);
    inPaged = pagedHolding(at);
  }
  // Reported after the paged lock is released, so nothing the bug check does can block on it.
  if (inPaged) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "driver " + driverName(state.driver) + " touches paged pool at " + irqlName(state.irql) + " (" +
                 std::string(service) + ")",
             service, caller, at, state.irql);
  }
}

}  // namespace nt::detail
