/*
 * Serves pool blocks from one reserved address range in which a guard page follows each block
 * page, so that an access past a block's page or into a freed one faults. A slot goes from free to
 * live in specialPoolAllocate, to quarantined in specialPoolFree, and back to free once
 * kQuarantine later frees have followed. The arena's lock guards the two slot lists, while the
 * slot records are atomics that the fault classifier reads without it. A fault in the range ends
 * in a bug check, described from the slot records, unless it hits the page of a live block.
 */
#include "SpecialPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "PoolLedger.h"
#include "machine/FaultHandler.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

// The layout needs this to be the host's page size, since mprotect and madvise take page-aligned
// addresses only.
constexpr std::uintptr_t kPage = 4096;
// Blocks are aligned as the platform's pool aligns them.
constexpr std::uintptr_t kAlignment = 2 * sizeof(void*);
// Pages for blocks, each followed by a guard page; and how many freed pages stay protected.
constexpr std::uint32_t kSlots = sizeof(void*) == 8 ? 16384 : 8192;
// Quarantined pages come out of kSlots: on 64-bit, a full quarantine leaves 16384 - 1024 = 15360
// pages for live blocks.
constexpr std::size_t kQuarantine = sizeof(void*) == 8 ? 1024 : 512;
// The bytes of a block's page around the block.
constexpr UCHAR kSlackFill = 0x5B;

// A quarantined page is protected but its record still describes the freed block, so a fault can
// name it; a free slot's record is no longer used for that.
enum class SlotState : std::uint8_t { free, live, quarantined };

// Not 0, because 0 is a real offset: that of a block placed at the start of its page.
constexpr std::uint32_t kNoOffset = ~std::uint32_t{0};

// What the fault handler reads of a page without a lock: written under the pool's lock, each field atomic.
struct Slot {
  std::atomic<SlotState> state{SlotState::free};
  // Which guard page the block is placed against: the one before its page when true, the one after
  // it when false. Kept per slot because the mode can change while blocks are live.
  std::atomic<bool> atStart{false};
  std::atomic<std::uint32_t> generation{0};
  std::atomic<std::uint32_t> owner{0};
  std::atomic<ULONG> tag{0};
  std::atomic<std::uint32_t> bytes{0};
  std::atomic<std::uint32_t> offset{0};
  std::atomic<std::uint8_t> type{0};
  // Where the block freed last on this page started, to tell a stale pointer to it from one into the live block.
  std::atomic<std::uint32_t> freedOffset{kNoOffset};
};

// One guard page leads, then each slot takes a data page and the guard page after it. Slot 2's
// data page thus starts at mBase + 4096 + 2 * 8192 = mBase + 20480.
class Arena {
 public:
  static Arena& instance();

  std::uintptr_t data(std::uint32_t slot) const { return mBase + kPage + std::uintptr_t{slot} * 2 * kPage; }
  // mBase stays 0 when the mapping failed, and then no address counts as special pool.
  bool contains(std::uintptr_t address) const { return mBase != 0 && address >= mBase && address < mEnd; }
  // The slot whose data page holds address, or whose data page ends at the guard page that holds it; the
  // leading guard page counts as slot 0's. Only for addresses the arena contains.
  std::uint32_t slotAt(std::uintptr_t address, bool* onGuard) const;

  Slot& slot(std::uint32_t index) { return mSlots[index]; }

  std::mutex lock;
  // Taken from the front and refilled at the back, so a page given back is reused only after those
  // already waiting.
  std::deque<std::uint32_t> freeSlots;
  std::deque<std::uint32_t> quarantine;
  // Atomic because it is read and set without the lock.
  std::atomic<SpecialPoolMode> mode{SpecialPoolMode::guardAfter};

 private:
  Arena();
  std::uintptr_t mBase = 0;
  std::uintptr_t mEnd = 0;
  std::unique_ptr<Slot[]> mSlots;
};

machine::FaultVerdict classifyFault(const machine::Fault& fault);

Arena::Arena() : mSlots(new Slot[kSlots]) {
  const std::size_t bytes = kPage + std::size_t{kSlots} * 2 * kPage;
  // Reserves addresses only: no page is accessible until specialPoolAllocate opens a data page,
  // and the guard pages stay closed for good.
  void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    // With freeSlots left empty, specialPoolAllocate returns null from here on.
    return;
  }
  mBase = reinterpret_cast<std::uintptr_t>(base);
  mEnd = mBase + bytes;
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    freeSlots.push_back(i);
  }
  // Registered once the bounds are set, as classifyFault tests addresses against them.
  machine::addFaultClassifier(classifyFault);
}

Arena& Arena::instance() {
  // Never deleted, so the arena still works for blocks freed and faults raised while static
  // objects are destroyed.
  static Arena* shared = new Arena;
  return *shared;
}

std::uint32_t Arena::slotAt(std::uintptr_t address, bool* onGuard) const {
  if (address < mBase + kPage) {
    *onGuard = true;
    return 0;
  }
  // For mBase + 17288 the offset is 13192: 13192 / 8192 gives slot 1, and the remainder 5000 is at
  // least 4096, so the address lies on the guard page after slot 1.
  const std::uintptr_t offset = address - mBase - kPage;
  *onGuard = offset % (2 * kPage) >= kPage;
  // Inside the arena the quotient is at most kSlots - 1 already; the clamp keeps the index in
  // bounds for an address above it.
  return static_cast<std::uint32_t>(std::min<std::uintptr_t>(offset / (2 * kPage), kSlots - 1));
}

// Rounds up to a multiple of to, so 100 to 16 gives 115 / 16 * 16 = 112.
std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t to) {
  return (value + to - 1) / to * to;
}

std::string describeBlock(Slot& slot, std::uintptr_t block) {
  // snprintf cuts a longer text at 199 characters.
  char text[200];
  std::snprintf(text, sizeof text, "%s block of driver %s, tag '%s', %u bytes at %p (generation %u)",
                slot.type.load() == PagedPool ? "PagedPool" : "NonPagedPool",
                driverName(static_cast<DriverId>(slot.owner.load())).c_str(), poolTagText(slot.tag.load()).c_str(),
                static_cast<unsigned>(slot.bytes.load()), reinterpret_cast<void*>(block),
                static_cast<unsigned>(slot.generation.load()));
  return text;
}

std::uintptr_t blockOf(Arena& arena, std::uint32_t index) {
  return arena.data(index) + arena.slot(index).offset.load();
}

constexpr ULONG kFaultInFreedPool = DRIVER_PAGE_FAULT_IN_FREED_SPECIAL_POOL;
constexpr ULONG kFaultBeyondBlock = DRIVER_PAGE_FAULT_BEYOND_END_OF_ALLOCATION;

[[noreturn]] void faultInFreedPool(Arena& arena, std::uint32_t index, const machine::Fault& fault) {
  Slot& slot = arena.slot(index);
  const auto address = reinterpret_cast<std::uintptr_t>(fault.address);
  const std::string access = fault.write ? "writing" : "reading";
  if (slot.state.load() == SlotState::quarantined) {
    // The byte number is signed, as the access may hit the page below the block: with the block at
    // offset 4064, an access at offset 4054 is byte -10.
    bugCheck(kFaultInFreedPool,
             access + " freed pool: " + describeBlock(slot, blockOf(arena, index)) + ", byte " +
                 std::to_string(static_cast<long long>(address - blockOf(arena, index))),
             "special pool", fault.instruction, address, fault.write ? 1 : 0, blockOf(arena, index));
  }
  bugCheck(kFaultInFreedPool, access + " special pool that holds no block (freed long ago)", "special pool",
           fault.instruction, address, fault.write ? 1 : 0);
}

// Blames the block placed against the guard page, live or quarantined. The slot before the guard
// is tried first, so when blocks touch it from both sides the access counts as an overrun.
[[noreturn]] void faultOnGuard(Arena& arena, std::uint32_t index, const machine::Fault& fault) {
  const auto address = reinterpret_cast<std::uintptr_t>(fault.address);
  const std::string access = fault.write ? "writing" : "reading";
  // The guard after slot index ends its block when that block is placed at the end of its page; the guard
  // before slot index + 1 starts that block when it is placed at the start.
  const bool leading = address < arena.data(0);
  Slot& before = arena.slot(index);
  // For the leading guard page slotAt gives slot 0, which lies after it and not before, so no
  // overrun is possible there.
  const bool overrun = !leading && before.state.load() != SlotState::free && !before.atStart.load();
  if (overrun) {
    const std::uintptr_t block = blockOf(arena, index);
    bugCheck(kFaultBeyondBlock,
             access + " past the end of a pool block: " + describeBlock(before, block) + ", byte " +
                 std::to_string(static_cast<unsigned long long>(address - block)),
             "special pool", fault.instruction, address, fault.write ? 1 : 0, block);
  }
  const std::uint32_t next = leading ? 0 : index + 1;
  if (next < kSlots && arena.slot(next).state.load() != SlotState::free && arena.slot(next).atStart.load()) {
    const std::uintptr_t block = blockOf(arena, next);
    bugCheck(kFaultBeyondBlock,
             access + " before the start of a pool block: " + describeBlock(arena.slot(next), block) + ", " +
                 std::to_string(static_cast<unsigned long long>(block - address)) + " byte(s) before it",
             "special pool", fault.instruction, address, fault.write ? 1 : 0, block);
  }
  // Neither neighbour is placed against this guard page, so no block can be named.
  bugCheck(kFaultBeyondBlock, access + " a guard page of the special pool", "special pool", fault.instruction, address,
           fault.write ? 1 : 0);
}

// Takes no lock: the faulting thread may hold arena.lock itself, and a std::mutex cannot be locked
// twice by one thread.
machine::FaultVerdict classifyFault(const machine::Fault& fault) {
  Arena& arena = Arena::instance();
  const auto address = reinterpret_cast<std::uintptr_t>(fault.address);
  if (!arena.contains(address)) {
    return machine::FaultVerdict::notMine;
  }
  bool onGuard = false;
  const std::uint32_t index = arena.slotAt(address, &onGuard);
  if (onGuard) {
    faultOnGuard(arena, index, fault);
  }
  if (arena.slot(index).state.load() == SlotState::live) {
    return machine::FaultVerdict::notMine;  // a page that a rule check protected
  }
  faultInFreedPool(arena, index, fault);
}

// The first byte of the block's page outside [block, block + bytes) that lost the slack pattern; null if none.
const UCHAR* damagedSlack(const UCHAR* page, std::uint32_t offset, std::uint32_t bytes) {
  for (std::uintptr_t i = 0; i < kPage; ++i) {
    // This includes the alignment padding behind the block. For 100 bytes at offset 3984, bytes
    // 4084 to 4095 are checked here, because a write to them does not reach the guard page.
    if ((i < offset || i >= offset + bytes) && page[i] != kSlackFill) {
      return page + i;
    }
  }
  return nullptr;
}

}  // namespace

// Also true for guard pages and freed pages, unlike isSpecialPoolBlock.
bool inSpecialPool(const void* address) {
  return Arena::instance().contains(reinterpret_cast<std::uintptr_t>(address));
}

void* specialPoolAllocate(POOL_TYPE type, SIZE_T bytes, ULONG tag, DriverId owner) {
  Arena& arena = Arena::instance();
  // Read once, so that the off check and the placement below agree even when another thread
  // changes the mode.
  const SpecialPoolMode mode = arena.mode.load();
  if (mode == SpecialPoolMode::off || bytes > kSpecialPoolLargestBlock) {
    return nullptr;
  }
  std::lock_guard guard(arena.lock);
  if (arena.freeSlots.empty()) {
    return nullptr;
  }
  // The slot leaves the list only after mprotect has succeeded; a failure leaves it there for a
  // later call.
  const std::uint32_t index = arena.freeSlots.front();
  auto* page = reinterpret_cast<UCHAR*>(arena.data(index));
  if (mprotect(page, kPage, PROT_READ | PROT_WRITE) != 0) {
    return nullptr;
  }
  arena.freeSlots.pop_front();
  const bool atStart = mode == SpecialPoolMode::guardBefore;
  // On 64-bit, 100 bytes round up to 112 and start at 4096 - 112 = 3984. A request for 0 bytes
  // counts as 1 and starts at 4080; without that it would start at 4096, on the guard page.
  const auto offset = static_cast<std::uint32_t>(atStart ? 0 : kPage - roundUp(std::max<SIZE_T>(bytes, 1), kAlignment));
  // The whole page gets the slack pattern first and the block's own fill then goes over it, so the
  // pattern is left only around the block.
  std::memset(page, kSlackFill, kPage);
  std::memset(page + offset, kPoolAllocatedFill, bytes);
  Slot& slot = arena.slot(index);
  slot.atStart.store(atStart);
  slot.generation.fetch_add(1);
  slot.owner.store(static_cast<std::uint32_t>(owner));
  slot.tag.store(tag);
  slot.bytes.store(static_cast<std::uint32_t>(bytes));
  slot.offset.store(offset);
  slot.type.store(static_cast<std::uint8_t>(type));
  // Stored last, with release order, so that a reader that sees live also sees the fields written
  // above.
  slot.state.store(SlotState::live, std::memory_order_release);
  return page + offset;
}

// The block must be live and must be the start address that specialPoolAllocate returned: the
// slot's record supplies its size and offset.
void specialPoolFree(void* block, const char* service, const void* caller) {
  Arena& arena = Arena::instance();
  bool onGuard = false;
  const std::uint32_t index = arena.slotAt(reinterpret_cast<std::uintptr_t>(block), &onGuard);
  Slot& slot = arena.slot(index);
  auto* page = reinterpret_cast<UCHAR*>(arena.data(index));
  // Must run while the page is still readable, thus before the mprotect below. The lowest damaged
  // byte is the one reported.
  if (const UCHAR* damaged = damagedSlack(page, slot.offset.load(), slot.bytes.load())) {
    const auto at = reinterpret_cast<std::uintptr_t>(damaged);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::string where = at < start ? std::to_string(start - at) + " byte(s) before its start"
                                         : "byte " + std::to_string(at - start) + ", past its end";
    bugCheck(SPECIAL_POOL_DETECTED_MEMORY_CORRUPTION,
             "freeing a pool block written outside its bytes: " + describeBlock(slot, start) + ", at " + where, service,
             caller, start, slot.bytes.load(), at);
  }
  std::memset(block, kPoolFreedFill, slot.bytes.load());
  std::lock_guard guard(arena.lock);
  // Kept past the page's next use, when offset is overwritten, so that specialPoolBadFree can
  // recognise an old pointer.
  slot.freedOffset.store(slot.offset.load());
  mprotect(page, kPage, PROT_NONE);
  slot.state.store(SlotState::quarantined, std::memory_order_release);
  arena.quarantine.push_back(index);
  // With 1024 pages already waiting, this free makes 1025 and the oldest one becomes free.
  if (arena.quarantine.size() > kQuarantine) {
    const std::uint32_t oldest = arena.quarantine.front();
    arena.quarantine.pop_front();
    // Gives the memory back to the host while the addresses stay reserved and protected. The lost
    // contents don't matter, since an allocation fills the whole page again.
    madvise(reinterpret_cast<void*>(arena.data(oldest)), kPage, MADV_DONTNEED);
    arena.slot(oldest).state.store(SlotState::free, std::memory_order_release);
    arena.freeSlots.push_back(oldest);
  }
}

void specialPoolBadFree(const void* address, const char* service, const void* caller) {
  Arena& arena = Arena::instance();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool onGuard = false;
  const std::uint32_t index = arena.slotAt(at, &onGuard);
  Slot& slot = arena.slot(index);
  constexpr ULONG_PTR kFreedTwice = 0x07;
  constexpr ULONG_PTR kNeverAllocated = 0x41;
  const SlotState state = slot.state.load();
  // A guard page holds no block, and a live page only the one at its recorded offset, so these
  // addresses are not reported as freed twice.
  if (onGuard || (state == SlotState::live && blockOf(arena, index) != at)) {
    const std::uintptr_t live = blockOf(arena, index);
    const bool stale =
        !onGuard && slot.freedOffset.load() != kNoOffset && arena.data(index) + slot.freedOffset.load() == at;
    // Stale wins over interior. If a block at offset 3984 was freed and the page now holds 200
    // bytes at offset 3888, a pointer to 3984 lies inside the new block but is reported as the old
    // one.
    const bool interior = !onGuard && !stale && at > live && at < live + slot.bytes.load();
    std::string rule = "freeing an address of special pool that starts no block";
    if (state == SlotState::live && interior) {
      rule = "freeing an address inside a live pool block, byte " + std::to_string(at - live) + " of " +
             describeBlock(slot, live);
    } else if (state == SlotState::live && !onGuard) {
      rule += "; its page now holds " + describeBlock(slot, live) +
              (stale ? ": a stale pointer to a block freed before" : "");
    }
    bugCheck(BAD_POOL_CALLER, rule, service, caller, kNeverAllocated, at, slot.generation.load());
  }
  if (state == SlotState::quarantined) {
    bugCheck(BAD_POOL_CALLER, "pool block freed twice: " + describeBlock(slot, at), service, caller, kFreedTwice, at,
             slot.generation.load());
  }
  bugCheck(BAD_POOL_CALLER, "pool block freed twice (its page is free again)", service, caller, kFreedTwice, at);
}

}  // namespace nt::detail

namespace nt {

// Affects later allocations only; blocks already handed out keep their placement and are still
// checked when freed.
void setSpecialPoolMode(SpecialPoolMode mode) {
  detail::Arena::instance().mode.store(mode);
}

SpecialPoolMode specialPoolMode() {
  return detail::Arena::instance().mode.load();
}

bool isSpecialPoolBlock(const void* address) {
  detail::Arena& arena = detail::Arena::instance();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  if (!arena.contains(at)) {
    return false;
  }
  bool onGuard = false;
  const std::uint32_t index = arena.slotAt(at, &onGuard);
  // True for each address in a live block's page, the slack around the block included. Without the
  // lock, the answer can be outdated as soon as another thread frees the block.
  return !onGuard && arena.slot(index).state.load() == detail::SlotState::live;
}

}  // namespace nt
