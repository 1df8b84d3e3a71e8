/*
 * Hands out page ranges of one address space, backed by frames of PhysicalMemory, and keeps for
 * each range the frame and the intended protection of every page. Allocations and views both end
 * up in mRegions, keyed by base address; a frame number of 0 marks a page that was decommitted.
 * Checks go by these records and not by the host's protection, because a sealed space is closed to
 * the host while its records stay as they were. Methods that change the map take mLock
 * exclusively, readers and guarded copies share it, and helpers such as singleRegion, pagesOf and
 * accessible expect it to be held.
 */
#include "machine/AddressSpace.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "UnmappedViews.h"
#include "UserPageSeal.h"
#include "machine/Fatal.h"

namespace machine {
namespace {

constexpr std::size_t kPageSize = PhysicalMemory::kPageSize;

// The mask works only because the page size is a power of two: with 4096-byte pages 0x12345
// becomes 0x12000.
std::uintptr_t pageOf(std::uintptr_t address) {
  return address & ~std::uintptr_t{kPageSize - 1};
}

// Rounds up: with 4096-byte pages 4097 bytes take 2 pages. A size within a page of the type's
// maximum wraps and gives 0, which allocate answers with null.
std::size_t pagesFor(std::size_t bytes) {
  return (bytes + kPageSize - 1) / kPageSize;
}

// Releases the committed frames among frames.
void releaseCommitted(const std::vector<FrameNumber>& frames) {
  // Decommitted pages hold frame 0, which was given back when they were decommitted and must not
  // be released again.
  std::vector<FrameNumber> committed;
  std::copy_if(frames.begin(), frames.end(), std::back_inserter(committed), [](FrameNumber f) { return f != 0; });
  PhysicalMemory::instance().release(committed);
}

// The first and last page of a range of at least one byte; false when it wraps around the address range.
bool pageSpan(const void* address, std::size_t bytes, std::uintptr_t* first, std::uintptr_t* last) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  // The last byte is compared, not the end, so a range that finishes exactly at the top of the
  // address range still counts as valid.
  if (bytes == 0 || start + bytes - 1 < start) {
    return false;
  }
  *first = pageOf(start);
  *last = pageOf(start + bytes - 1);
  return true;
}

bool allows(AddressSpace::Protection protection, AddressSpace::Access access) {
  if (access == AddressSpace::Access::write) {
    return protection == AddressSpace::Protection::readWrite;
  }
  return protection != AddressSpace::Protection::noAccess;
}

// Whether protection grants more than ceiling: under a readOnly ceiling readWrite exceeds and
// noAccess does not; under noAccess anything else exceeds.
bool exceeds(AddressSpace::Protection protection, AddressSpace::Protection ceiling) {
  return (protection != AddressSpace::Protection::noAccess && ceiling == AddressSpace::Protection::noAccess) ||
         (protection == AddressSpace::Protection::readWrite && ceiling != AddressSpace::Protection::readWrite);
}

int hostProtection(AddressSpace::Protection protection) {
  switch (protection) {
    case AddressSpace::Protection::noAccess:
      return PROT_NONE;
    case AddressSpace::Protection::readOnly:
      return PROT_READ;
    case AddressSpace::Protection::readWrite:
      break;
  }
  return PROT_READ | PROT_WRITE;
}

}  // namespace

AddressSpace::AddressSpace(std::string owner, bool userSpace) : mOwner(std::move(owner)), mUserSpace(userSpace) {
  // Only user spaces take part in the seal, so kernel code can touch system space directly.
  if (mUserSpace) {
    UserPageSeal::add(this);
  }
}

AddressSpace::~AddressSpace() {
  // Leaves the seal first, so that sealing no longer reaches this space while its regions are
  // taken apart.
  if (mUserSpace) {
    UserPageSeal::remove(this);
  }
  // Locked pages and views belong to someone who must give them back before the space ends, so
  // leftovers are fatal instead of being released quietly.
  if (mLockedPages.load() != 0) {
    fatal(mOwner + " ends with " + std::to_string(mLockedPages.load()) +
          " locked page(s): a driver did not unlock them (PROCESS_HAS_LOCKED_PAGES)");
  }
  if (viewCount() != 0) {
    fatal(mOwner + " ends with " + std::to_string(viewCount()) +
          " view(s) the kernel mapped into it: a driver did not unmap them (DRIVER_LEFT_LOCKED_PAGES_IN_PROCESS)");
  }
  for (auto& [base, region] : mRegions) {
    // One page more than the frames: the inaccessible page that reserve put behind the region goes
    // with it.
    munmap(reinterpret_cast<void*>(base), (region.frames.size() + 1) * kPageSize);
    releaseCommitted(region.frames);
  }
}

AddressSpace& AddressSpace::system() {
  // Created on first use and never destroyed, so the space stays usable during static destruction
  // and the destructor's leftover checks never run for it.
  static AddressSpace* shared = new AddressSpace("system space", false);
  return *shared;
}

// Reserves one page more than asked and leaves it without access, so that running past the last
// page faults instead of reaching a neighbouring mapping. Whoever unmaps the region must count
// that page too.
void* AddressSpace::reserve(std::size_t pages) {
  void* base = mmap(nullptr, (pages + 1) * kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : base;
}

// Takes the frames first, then the addresses, and records the region last. Until then no other
// thread can find the range in mRegions, so the mapping needs no lock; a failure on the way undoes
// the earlier steps and returns null, as does a size of 0.
void* AddressSpace::allocate(std::size_t bytes, Protection protection) {
  const std::size_t pages = pagesFor(bytes);
  if (pages == 0) {
    return nullptr;
  }
  PhysicalMemory& memory = PhysicalMemory::instance();
  std::vector<FrameNumber> frames =
      memory.allocate(pages, PhysicalMemory::kFirstFrame, PhysicalMemory::kLastFrame, false);
  if (frames.empty()) {
    return nullptr;
  }
  void* base = reserve(pages);
  if (base == nullptr || !memory.map(base, frames, true) ||
      (protection != Protection::readWrite && mprotect(base, pages * kPageSize, hostProtection(protection)) != 0)) {
    if (base != nullptr) {
      munmap(base, (pages + 1) * kPageSize);
    }
    memory.release(frames);
    return nullptr;
  }
  std::unique_lock guard(mLock);
  keepSealed(base, pages);
  // The ceiling is readWrite whatever the first protection is, so protect may later open a region
  // that was allocated readOnly or noAccess.
  mRegions.emplace(reinterpret_cast<std::uintptr_t>(base),
                   Region{false, std::move(frames), std::vector<Protection>(pages, protection), Protection::readWrite});
  return base;
}

// Accepts only the exact base that allocate returned; an address inside the region, a view or an
// unknown address gives false and changes nothing.
bool AddressSpace::free(void* base) {
  std::vector<FrameNumber> frames;
  {
    std::unique_lock guard(mLock);
    const auto found = mRegions.find(reinterpret_cast<std::uintptr_t>(base));
    if (found == mRegions.end() || found->second.isView) {
      return false;
    }
    frames = std::move(found->second.frames);
    munmap(base, (frames.size() + 1) * kPageSize);
    mRegions.erase(found);
  }
  // The frames go back only after the mapping is gone; otherwise they could be handed out again
  // while still reachable through the old addresses.
  releaseCommitted(frames);
  return true;
}

// Finds the one region that holds the whole range, or null; the outputs are written only on
// success. With 4096-byte pages and a region of 3 pages at 0x10000, 0x1000 bytes at 0x11800 touch
// the pages 0x11000 and 0x12000, so firstPage is 1 and count is 2.
AddressSpace::Region* AddressSpace::singleRegion(const void* address, std::size_t bytes, std::uintptr_t* firstPage,
                                                 std::size_t* count) {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!pageSpan(address, bytes, &first, &last)) {
    return nullptr;
  }
  // upper_bound gives the first region above the address, so the one before it is the only
  // candidate.
  auto found = mRegions.upper_bound(first);
  if (found == mRegions.begin()) {
    return nullptr;
  }
  --found;
  Region& region = found->second;
  if (last >= found->first + region.frames.size() * kPageSize) {
    return nullptr;
  }
  *firstPage = (first - found->first) / kPageSize;
  *count = (last - first) / kPageSize + 1;
  return &region;
}

bool AddressSpace::protect(void* address, std::size_t bytes, Protection protection) {
  std::unique_lock guard(mLock);
  std::uintptr_t first = 0;
  std::size_t count = 0;
  Region* region = singleRegion(address, bytes, &first, &count);
  if (region == nullptr || exceeds(protection, region->ceiling)) {
    return false;
  }
  // All pages are checked before the first one changes, so a range with a decommitted page fails
  // as a whole.
  for (std::size_t page = first; page < first + count; ++page) {
    if (region->frames[page] == 0) {
      return false;
    }
  }
  void* start = reinterpret_cast<void*>(pageOf(reinterpret_cast<std::uintptr_t>(address)));
  // In a sealed space only the record changes; the host's protection follows when openLocked
  // applies the records. Calling mprotect here would open the pages in spite of the seal.
  if (!mSealed.load() && mprotect(start, count * kPageSize, hostProtection(protection)) != 0) {
    return false;
  }
  std::fill_n(region->protection.begin() + static_cast<std::ptrdiff_t>(first), count, protection);
  return true;
}

// Gives the frames back but keeps the addresses reserved, so nothing else can be mapped there
// until the region is freed. Pages already decommitted are accepted and skipped; views are
// refused.
bool AddressSpace::decommit(void* address, std::size_t bytes) {
  std::vector<FrameNumber> released;
  {
    std::unique_lock guard(mLock);
    std::uintptr_t first = 0;
    std::size_t count = 0;
    Region* region = singleRegion(address, bytes, &first, &count);
    if (region == nullptr || region->isView) {
      return false;
    }
    void* start = reinterpret_cast<void*>(pageOf(reinterpret_cast<std::uintptr_t>(address)));
    // MAP_FIXED replaces the old mapping in place, with no moment at which the range is free for
    // another mmap to take.
    if (mmap(start, count * kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      return false;
    }
    for (std::size_t page = first; page < first + count; ++page) {
      if (region->frames[page] != 0) {
        released.push_back(region->frames[page]);
      }
      region->frames[page] = 0;
      region->protection[page] = Protection::noAccess;
    }
  }
  PhysicalMemory::instance().release(released);
  return true;
}

// Maps frames that somebody else already holds. The view takes its own reference on each, which
// unmapView releases, so the frames outlive their first holder. The protection given here is also
// the ceiling: protect can narrow a view and restore it, but not widen it further.
void* AddressSpace::mapView(std::span<const FrameNumber> frames, Protection protection) {
  if (frames.empty()) {
    return nullptr;
  }
  void* base = reserve(frames.size());
  if (base == nullptr) {
    return nullptr;
  }
  PhysicalMemory& memory = PhysicalMemory::instance();
  if (!memory.map(base, frames, protection == Protection::readWrite) ||
      (protection == Protection::noAccess && mprotect(base, frames.size() * kPageSize, PROT_NONE) != 0)) {
    munmap(base, (frames.size() + 1) * kPageSize);
    return nullptr;
  }
  memory.addReferences(frames);
  std::unique_lock guard(mLock);
  // Must come before the lock is released: sealLocked returns at once for a space that is already
  // sealed and would never close a region added later.
  keepSealed(base, frames.size());
  mRegions.emplace(
      reinterpret_cast<std::uintptr_t>(base),
      Region{true, {frames.begin(), frames.end()}, std::vector<Protection>(frames.size(), protection), protection});
  return base;
}

bool AddressSpace::unmapView(void* base) {
  std::vector<FrameNumber> frames;
  {
    std::unique_lock guard(mLock);
    const auto found = mRegions.find(reinterpret_cast<std::uintptr_t>(base));
    if (found == mRegions.end() || !found->second.isView) {
      return false;
    }
    frames = std::move(found->second.frames);
    // The range, its extra page included, goes to retireView instead of munmap, so that a stale
    // pointer into the view faults for a while.
    retireView(base, (frames.size() + 1) * kPageSize, mOwner);
    mRegions.erase(found);
  }
  PhysicalMemory::instance().release(frames);
  return true;
}

// Appends one entry per page, in address order, whatever its protection and even if it is
// decommitted. The entries point into mRegions and hold only while mLock is held. On false, pages
// may already contain the part before the gap.
bool AddressSpace::pagesOf(const void* address, std::size_t bytes, std::vector<PageRef>* pages) const {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!pageSpan(address, bytes, &first, &last)) {
    return false;
  }
  auto found = mRegions.end();
  for (std::uintptr_t page = first;; page += kPageSize) {
    // The extra page behind a region is not among its frames, so a range that runs past the end
    // fails here even if another region follows directly.
    if (found == mRegions.end() || page >= found->first + found->second.frames.size() * kPageSize) {
      found = mRegions.upper_bound(page);
      if (found == mRegions.begin()) {
        return false;
      }
      --found;
      if (page >= found->first + found->second.frames.size() * kPageSize) {
        return false;
      }
    }
    pages->push_back({&found->second, (page - found->first) / kPageSize});
    // Leaving on equality, before the increment, keeps a range that ends in the topmost page from
    // wrapping around.
    if (page == last) {
      return true;
    }
  }
}

bool AddressSpace::accessible(const void* address, std::size_t bytes, Access access) const {
  // An empty range is accessible at any address, null included.
  if (bytes == 0) {
    return true;
  }
  std::vector<PageRef> pages;
  if (!pagesOf(address, bytes, &pages)) {
    return false;
  }
  for (const PageRef& ref : pages) {
    if (ref.region->frames[ref.page] == 0 || !allows(ref.region->protection[ref.page], access)) {
      return false;
    }
  }
  return true;
}

// The answer can be outdated as soon as the lock is released; to use the memory, go through
// copyFrom, copyTo or lockPages, which check and act under one lock.
bool AddressSpace::isAccessible(const void* address, std::size_t bytes, Access access) const {
  std::shared_lock guard(mLock);
  return accessible(address, bytes, access);
}

bool AddressSpace::overlaps(const void* address, std::size_t bytes) const {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!pageSpan(address, bytes, &first, &last)) {
    return false;
  }
  std::shared_lock guard(mLock);
  const auto after = mRegions.upper_bound(last);
  if (after == mRegions.begin()) {
    return false;
  }
  // Regions do not overlap, so if the last one starting at or below the range ends before it, all
  // earlier ones do too. With 4096-byte pages a region of 2 pages at 0x10000 ends at 0x12000: a
  // range starting at 0x11ff0 overlaps it, one starting at 0x12000 does not.
  const auto below = std::prev(after);
  return below->first + below->second.frames.size() * kPageSize > first;
}

std::shared_ptr<const AddressSpace::Observer> AddressSpace::observer() const {
  std::shared_lock guard(mLock);
  return mObserver;
}

bool AddressSpace::copyFrom(void* destination, const void* source, std::size_t bytes) {
  return guardedCopy(destination, source, bytes, source, Access::read);
}

bool AddressSpace::copyTo(void* destination, const void* source, std::size_t bytes) {
  return guardedCopy(destination, source, bytes, destination, Access::write);
}

bool AddressSpace::guardedCopy(void* destination, const void* source, std::size_t bytes, const void* user,
                               Access access) {
  // The observer runs before the check and without the lock, so it also sees copies that are then
  // refused, and it may call back into this space. The shared pointer keeps it alive if
  // setObserver replaces it meanwhile.
  if (const auto watch = observer()) {
    (*watch)(user, bytes, access);
  }
  {
    // Held from the check to the end of the copy, so free, protect and decommit cannot change the
    // pages in between.
    std::shared_lock guard(mLock);
    if (!accessible(user, bytes, access)) {
      return false;
    }
    if (bytes != 0) {
      // The check went by the records; in a sealed space the memcpy would still fault until the
      // pages are opened.
      openLocked();
      UserPageSeal::noteOpened();
      std::memcpy(destination, source, bytes);
    }
  }
  UserPageSeal::resealAfterGuardedAccess();
  return true;
}

// Writes one frame per touched page, so frames needs room for them: 2 bytes across a page boundary
// need 2 entries. The references keep the frames in existence even if the region is freed while
// they are locked.
bool AddressSpace::lockPages(const void* address, std::size_t bytes, Access access, FrameNumber* frames) {
  if (bytes == 0) {
    return true;
  }
  std::shared_lock guard(mLock);
  std::vector<PageRef> pages;
  if (!accessible(address, bytes, access) || !pagesOf(address, bytes, &pages)) {
    return false;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    frames[i] = pages[i].region->frames[pages[i].page];
  }
  PhysicalMemory::instance().addReferences({frames, pages.size()});
  mLockedPages += pages.size();
  return true;
}

// Works on the frames alone, so it succeeds after the region is gone. It needs the frames that
// lockPages returned, once each, or the count the destructor checks does not come back to 0.
void AddressSpace::unlockPages(std::span<const FrameNumber> frames) {
  PhysicalMemory::instance().release(frames);
  mLockedPages -= frames.size();
}

// Ignores protection and takes no references, so the frames are certain only as long as the caller
// knows the pages stay committed. On false, frames may be partly written.
bool AddressSpace::translate(const void* address, std::size_t bytes, FrameNumber* frames) const {
  std::shared_lock guard(mLock);
  std::vector<PageRef> pages;
  if (!pagesOf(address, bytes, &pages)) {
    return false;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    frames[i] = pages[i].region->frames[pages[i].page];
    if (frames[i] == 0) {
      return false;
    }
  }
  return true;
}

// Tells an address outside every region from a page that refuses the access. A sealed page still
// answers allowed if its record permits the access.
AddressSpace::PageCheck AddressSpace::pageAllows(const void* address, Access access) const {
  const std::uintptr_t page = pageOf(reinterpret_cast<std::uintptr_t>(address));
  auto found = mRegions.upper_bound(page);
  if (found == mRegions.begin()) {
    return PageCheck::outside;
  }
  --found;
  const Region& region = found->second;
  const std::size_t index = (page - found->first) / kPageSize;
  if (index >= region.frames.size()) {
    return PageCheck::outside;
  }
  return region.frames[index] != 0 && allows(region.protection[index], access) ? PageCheck::allowed
                                                                               : PageCheck::refused;
}

void AddressSpace::sealLocked() {
  // Sealing a sealed space costs only this exchange. The recorded protections are not touched,
  // because openLocked restores from them.
  if (mSealed.exchange(true)) {
    return;
  }
  for (const auto& [base, region] : mRegions) {
    mprotect(reinterpret_cast<void*>(base), region.frames.size() * kPageSize, PROT_NONE);
  }
}

void AddressSpace::openLocked() {
  if (!mSealed.load()) {
    return;
  }
  for (const auto& [base, region] : mRegions) {
    // Runs of committed pages of one protection; uncommitted pages stay as they are.
    for (std::size_t page = 0; page < region.frames.size();) {
      // One host call serves a whole run: for pages readWrite, readWrite, decommitted, readOnly it
      // makes two calls, for pages 0 to 1 and for page 3.
      std::size_t end = page + 1;
      while (end < region.frames.size() && (region.frames[end] != 0) == (region.frames[page] != 0) &&
             region.protection[end] == region.protection[page]) {
        ++end;
      }
      if (region.frames[page] != 0) {
        mprotect(reinterpret_cast<void*>(base + page * kPageSize), (end - page) * kPageSize,
                 hostProtection(region.protection[page]));
      }
      page = end;
    }
  }
  // Cleared last, so that a thread that reads false here finds every region already open.
  mSealed.store(false);
}

void AddressSpace::keepSealed(void* address, std::size_t pages) {
  if (mSealed.load()) {
    mprotect(address, pages * kPageSize, PROT_NONE);
  }
}

void AddressSpace::setObserver(Observer observer) {
  std::unique_lock guard(mLock);
  // An empty function is stored as null, which lets guardedCopy skip the call. A copy that already
  // fetched the old observer may still be running it after this returns.
  mObserver = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

std::size_t AddressSpace::regionCount() const {
  std::shared_lock guard(mLock);
  return mRegions.size();
}

std::size_t AddressSpace::viewCount() const {
  std::shared_lock guard(mLock);
  std::size_t views = 0;
  for (const auto& entry : mRegions) {
    views += entry.second.isView ? 1 : 0;
  }
  return views;
}

}  // namespace machine
