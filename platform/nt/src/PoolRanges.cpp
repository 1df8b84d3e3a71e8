#include "nt/PoolRanges.h"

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
};

Ranges& ranges() {
  static auto* const shared = new Ranges;
  return *shared;
}

// The block holding at, or null. Under the lock.
const std::pair<const ULONG_PTR, Range>* holding(ULONG_PTR at) {
  auto found = ranges().blocks.upper_bound(at);
  if (found == ranges().blocks.begin()) {
    return nullptr;
  }
  --found;
  return at < found->first + found->second.bytes ? &*found : nullptr;
}

}  // namespace

void notePoolBlock(const void* block, SIZE_T bytes, POOL_TYPE type) {
  std::lock_guard guard(ranges().lock);
  ranges().blocks[reinterpret_cast<ULONG_PTR>(block)] = Range{bytes, type};
}

void forgetPoolBlock(const void* block) {
  std::lock_guard guard(ranges().lock);
  ranges().blocks.erase(reinterpret_cast<ULONG_PTR>(block));
}

bool poolBlockHolding(const void* address, const void** block, SIZE_T* bytes) {
  std::lock_guard guard(ranges().lock);
  const auto* found = holding(reinterpret_cast<ULONG_PTR>(address));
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
  bool inPaged = false;
  {
    std::lock_guard guard(ranges().lock);
    const auto* found = holding(at);
    inPaged = found != nullptr && found->second.type == PagedPool;
  }
  if (inPaged) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "driver " + driverName(state.driver) + " touches paged pool at " + irqlName(state.irql) + " (" +
                 std::string(service) + ")",
             service, caller, at, state.irql);
  }
}

}  // namespace nt::detail
