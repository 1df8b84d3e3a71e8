/*
 * Keeps the addresses of recently unmapped views reserved without access, so that a late touch
 * faults and can be reported with the view's owner. retireView() puts each range into a ring of
 * slots, and classify() searches the ring when a fault arrives. Until reportUnmappedViews() has
 * set a report, views are simply unmapped.
 */
#include "UnmappedViews.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "machine/Fatal.h"
#include "machine/FaultHandler.h"

namespace machine {
namespace {

constexpr std::size_t kRetired = 256;
// Larger views are given back at once, so that the reserve stays small in a 32-bit address range.
constexpr std::size_t kLargestRetired = std::size_t{16} << 20;

// Written under the lock; the fault handler reads it without one.
struct Retired {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::uintptr_t> end{0};
  // Longer names are cut to 31 characters; the last byte stays zero.
  char owner[32] = {};
};

struct Views {
  std::mutex lock;
  std::array<Retired, kRetired> ring;
  std::size_t next = 0;
  std::atomic<UnmappedViewReport> report{nullptr};
};

Views& views() {
  static Views* shared = new Views;
  return *shared;
}

FaultVerdict classify(const Fault& fault) {
  Views& shared = views();
  const auto address = reinterpret_cast<std::uintptr_t>(fault.address);
  for (const Retired& retired : shared.ring) {
    // An empty slot has an end of 0, so no address lies below it.
    if (address >= retired.base.load(std::memory_order_acquire) && address < retired.end.load()) {
      shared.report.load()(UnmappedViewTouch{fault.address, fault.write, fault.instruction, retired.owner});
      fatal("the unmapped view report returned");
    }
  }
  return FaultVerdict::notMine;
}

}  // namespace

void retireView(void* base, std::size_t bytes, const std::string& owner) {
  Views& shared = views();
  // MAP_FIXED replaces the pages in place, so the range is never free for another mapping in
  // between. A view of exactly 16777216 bytes is still kept.
  if (shared.report.load() == nullptr || bytes > kLargestRetired ||
      mmap(base, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
    munmap(base, bytes);
    return;
  }
  std::lock_guard guard(shared.lock);
  Retired& slot = shared.ring[shared.next];
  // After slot 255 comes (255 + 1) % 256 = 0, so the 257th retired view pushes out the first.
  shared.next = (shared.next + 1) % kRetired;
  if (const std::uintptr_t oldBase = slot.base.load()) {
    const std::uintptr_t oldEnd = slot.end.load();
    slot.base.store(0);
    slot.end.store(0);
    // Only now can the addresses be mapped again, and the slot no longer claims them.
    munmap(reinterpret_cast<void*>(oldBase), oldEnd - oldBase);
  }
  std::strncpy(slot.owner, owner.c_str(), sizeof slot.owner - 1);
  slot.end.store(reinterpret_cast<std::uintptr_t>(base) + bytes);
  slot.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
}

void reportUnmappedViews(UnmappedViewReport report) {
  // Stored before the classifier is added, because classify() calls the report without a null
  // check.
  views().report.store(report);
  addFaultClassifier(classify);
}

}  // namespace machine
