/*
 * Remembers the address ranges of paged pool blocks and raises a bug check when a service is given
 * an address inside one at DISPATCH_LEVEL or above. Below that level the check returns without
 * taking the lock.
 */
#include "nt/PagedPoolGuard.h"

#include <map>
#include <mutex>
#include <string>

#include "ThreadState.h"
#include "nt/BugCheck.h"

namespace nt::detail {
namespace {

struct PagedBlocks {
  std::mutex lock;
  std::map<ULONG_PTR, SIZE_T> blocks;  // start -> bytes
};

PagedBlocks& paged() {
  static auto* const shared = new PagedBlocks;
  return *shared;
}

}  // namespace

void notePagedBlock(const void* block, SIZE_T bytes) {
  std::lock_guard guard(paged().lock);
  paged().blocks[reinterpret_cast<ULONG_PTR>(block)] = bytes;
}

void forgetPagedBlock(const void* block) {
  std::lock_guard guard(paged().lock);
  paged().blocks.erase(reinterpret_cast<ULONG_PTR>(block));
}

void verifyResidentAtDispatch(const void* address, const char* service, const void* caller) {
  const ThreadState& state = threadState();
  if (state.irql < DISPATCH_LEVEL) {
    return;
  }
  const auto at = reinterpret_cast<ULONG_PTR>(address);
  bool inPaged = false;
  {
    std::lock_guard guard(paged().lock);
    // upper_bound finds the first block starting after the address, so the one before it is the
    // only candidate. With a block at 0x1000 of 0x20 bytes, 0x101F is inside and 0x1020 is not.
    auto found = paged().blocks.upper_bound(at);
    if (found != paged().blocks.begin()) {
      --found;
      inPaged = at < found->first + found->second;
    }
  }
  if (inPaged) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "driver " + driverName(state.driver) + " touches paged pool at " + irqlName(state.irql) + " (" +
                 std::string(service) + ")",
             service, caller, at, state.irql);
  }
}

}  // namespace nt::detail
