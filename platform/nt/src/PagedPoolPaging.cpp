/*
 * Imitates the paging out of paged pool, so that a touch at DISPATCH_LEVEL or above shows up as a
 * bug check. While forced checking is on, new blocks are noted in a fixed table, and
 * pageOutPagedPool takes away access to their pages. The next touch faults into classifyFault,
 * which either raises the bug check or makes the pages accessible again. Changes to the table are
 * made under its lock, except that the fault handler moves states by atomic exchange.
 */
#include "PagedPoolPaging.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "PoolLedger.h"
#include "ThreadState.h"
#include "machine/FaultHandler.h"
#include "nt/BugCheck.h"
#include "nt/ForcedIrqlChecking.h"
#include "nt/RuleBugCheck.h"
#include "nt/SpecialPool.h"

namespace nt {
namespace {

std::atomic<bool> sForced{false};

}  // namespace

// Only blocks noted while this is on are tracked; switching it on later does not pick up earlier
// ones.
void setForcedIrqlChecking(bool on) {
  sForced.store(on);
}

bool forcedIrqlChecking() {
  return sForced.load(std::memory_order_relaxed);
}

}  // namespace nt

namespace nt::detail {
namespace {

constexpr ULONG_PTR kPage = 4096;
constexpr std::size_t kEntries = 4096;

// An entry goes from resident through pagingOut to pagedOut, and a touch leads back to resident.
// The middle state lets the fault handler step in while pageOutPagedPool is still at work.
enum class Paging : std::uint8_t { unused, resident, pagingOut, pagedOut };

// What the fault handler reads without a lock: written under the lock, each field atomic.
struct Entry {
  std::atomic<Paging> state{Paging::unused};
  std::atomic<ULONG_PTR> pages{0};  // first page
  std::atomic<ULONG_PTR> pagesEnd{0};
  std::atomic<ULONG_PTR> block{0};
  std::atomic<SIZE_T> bytes{0};
  std::atomic<ULONG> owner{0};
  std::atomic<ULONG> tag{0};
  bool ownPages = false;  // under the lock
};

struct Table {
  std::mutex lock;
  std::array<Entry, kEntries> entries;
  std::atomic<std::size_t> used{0};     // entries [0, used) may be in use
  std::atomic<ULONG> residentCount{0};  // entries resident or being paged out
};

Table& table() {
  static auto* const shared = new Table;
  return *shared;
}

ULONG_PTR roundDown(ULONG_PTR value) {
  return value / kPage * kPage;
}

// 5000 becomes 8192, while 4096 stays 4096.
ULONG_PTR roundUp(ULONG_PTR value) {
  return (value + kPage - 1) / kPage * kPage;
}

bool setAccess(const Entry& entry, bool accessible) {
  const ULONG_PTR start = entry.pages.load();
  return mprotect(reinterpret_cast<void*>(start), entry.pagesEnd.load() - start,
                  accessible ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

[[noreturn]] void touchAtDispatch(const Entry& entry, const ThreadState& state, const machine::Fault& fault) {
  const auto address = reinterpret_cast<ULONG_PTR>(fault.address);
  // A thread running as the kernel names no driver, so the faulting instruction decides whom to
  // blame.
  const DriverId driver = state.driver != DriverId::kernel ? state.driver : attributeCall(fault.instruction);
  char where[64];
  std::snprintf(where, sizeof where, "%p", reinterpret_cast<void*>(entry.block.load()));
  bugCheckAgainst(driver, IRQL_NOT_LESS_OR_EQUAL,
                  "driver " + driverName(driver) + (fault.write ? " writes" : " reads") + " paged pool at " +
                      irqlName(state.irql) + ": byte " + std::to_string(address - entry.block.load()) +
                      " of a PagedPool block of driver " + driverName(static_cast<DriverId>(entry.owner.load())) +
                      ", tag '" + poolTagText(entry.tag.load()) + "', " + std::to_string(entry.bytes.load()) +
                      " bytes at " + where + ", paged out",
                  "forced IRQL checking", fault.instruction, address, state.irql, fault.write ? 1 : 0,
                  reinterpret_cast<ULONG_PTR>(fault.instruction));
}

// A touch of a paged-out page: the bug check at DISPATCH_LEVEL and above, else the page comes back in.
machine::FaultVerdict classifyFault(const machine::Fault& fault) {
  Table& shared = table();
  const auto address = reinterpret_cast<ULONG_PTR>(fault.address);
  // Pairs with the release store in notePagedBlock, so the slots counted here are already filled
  // in.
  const std::size_t used = shared.used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    Entry& entry = shared.entries[i];
    const Paging state = entry.state.load(std::memory_order_acquire);
    if (state == Paging::unused || address < entry.pages.load() || address >= entry.pagesEnd.load()) {
      continue;
    }
    // A thread without state is treated as running below DISPATCH_LEVEL.
    const ThreadState* thread = existingThreadState();
    if (thread != nullptr && thread->irql >= DISPATCH_LEVEL) {
      touchAtDispatch(entry, *thread, fault);
    }
    if (!setAccess(entry, true)) {
      return machine::FaultVerdict::notMine;
    }
    // Leaving pagedOut puts the entry back into residentCount. If the exchange finds pagingOut,
    // the entry is still counted and only its state changes; if it finds resident, another thread
    // was faster and nothing is left to do.
    Paging expected = Paging::pagedOut;
    if (entry.state.compare_exchange_strong(expected, Paging::resident)) {
      shared.residentCount.fetch_add(1);
    } else if (expected == Paging::pagingOut) {
      entry.state.compare_exchange_strong(expected, Paging::resident);
    }
    return machine::FaultVerdict::retry;
  }
  return machine::FaultVerdict::notMine;
}

// Under the lock: the entry of the block at block, or null.
Entry* entryOf(Table& shared, ULONG_PTR block) {
  const std::size_t used = shared.used.load();
  for (std::size_t i = 0; i < used; ++i) {
    Entry& entry = shared.entries[i];
    // A freed slot keeps the address of its former block, so the state has to be checked as well.
    if (entry.state.load() != Paging::unused && entry.block.load() == block) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

void* allocatePagedPages(SIZE_T bytes) {
  // Zero bytes still take one page, and 5000 bytes take 8192. releasePagedPages repeats this sum,
  // so it must be given the same size.
  const SIZE_T mapped = roundUp(bytes == 0 ? 1 : bytes);
  void* pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    return nullptr;
  }
  std::memset(pages, kPoolAllocatedFill, bytes);
  return pages;
}

void releasePagedPages(void* block, SIZE_T bytes) {
  munmap(block, roundUp(bytes == 0 ? 1 : bytes));
}

void notePagedBlock(const void* block, SIZE_T bytes, bool ownPages, DriverId owner, ULONG tag) {
  if (!forcedIrqlChecking()) {
    return;
  }
  static std::once_flag installed;
  // Installed once, before the first entry exists, so no page loses access without a handler to
  // bring it back.
  std::call_once(installed, [] { machine::addFaultClassifier(classifyFault); });
  Table& shared = table();
  std::lock_guard guard(shared.lock);
  const std::size_t used = shared.used.load();
  Entry* free = nullptr;
  for (std::size_t i = 0; i < used && free == nullptr; ++i) {
    if (shared.entries[i].state.load() == Paging::unused) {
      free = &shared.entries[i];
    }
  }
  if (free == nullptr && used < kEntries) {
    free = &shared.entries[used];
  }
  // With the table full the block stays untracked and simply remains accessible.
  if (free == nullptr) {
    return;
  }
  const auto start = reinterpret_cast<ULONG_PTR>(block);
  // The range covers every page the block touches: 100 bytes at 0x10010 give 0x10000 to 0x11000.
  free->pages.store(roundDown(start));
  free->pagesEnd.store(roundUp(start + (bytes == 0 ? 1 : bytes)));
  free->block.store(start);
  free->bytes.store(bytes);
  free->owner.store(static_cast<ULONG>(owner));
  free->tag.store(tag);
  free->ownPages = ownPages;
  // Stored last with release order: a fault handler that sees this state also sees the fields
  // above.
  free->state.store(Paging::resident, std::memory_order_release);
  shared.residentCount.fetch_add(1);
  // Only an appended slot raises used, and only once it is filled in; a reused one is already
  // within the range.
  if (free == &shared.entries[used]) {
    shared.used.store(used + 1, std::memory_order_release);
  }
}

// Tells the caller whether the block had pages of its own; an untracked block gives false.
bool forgetPagedBlock(const void* block) {
  Table& shared = table();
  if (shared.used.load(std::memory_order_acquire) == 0) {
    return false;
  }
  std::lock_guard guard(shared.lock);
  Entry* entry = entryOf(shared, reinterpret_cast<ULONG_PTR>(block));
  if (entry == nullptr) {
    return false;
  }
  // The memory may be used again once the block is forgotten, and with the slot unused the fault
  // handler would no longer restore access.
  setAccess(*entry, true);
  // Paged-out entries have already left residentCount, so only the others are subtracted.
  if (entry->state.exchange(Paging::unused) != Paging::pagedOut) {
    shared.residentCount.fetch_sub(1);
  }
  return entry->ownPages;
}

void pageOutPagedPool() {
  Table& shared = table();
  if (!forcedIrqlChecking() || shared.residentCount.load(std::memory_order_relaxed) == 0) {
    return;
  }
  std::lock_guard guard(shared.lock);
  const std::size_t used = shared.used.load();
  for (std::size_t i = 0; i < used; ++i) {
    Entry& entry = shared.entries[i];
    Paging expected = Paging::resident;
    // The state changes before access is removed, so a touch in between finds pagingOut and can
    // bring the entry back.
    if (!entry.state.compare_exchange_strong(expected, Paging::pagingOut)) {
      continue;
    }
    if (!setAccess(entry, false)) {
      // The pages kept their access, and the entry never left residentCount.
      entry.state.store(Paging::resident);
      continue;
    }
    expected = Paging::pagingOut;
    // Fails when a touch has already made the entry resident again; it then stays counted.
    if (entry.state.compare_exchange_strong(expected, Paging::pagedOut)) {
      shared.residentCount.fetch_sub(1);
    }
  }
}

}  // namespace nt::detail
