// An address space: the regions a process owns (its allocations and the views the kernel maps into it), made of
// pages that are committed to a physical frame or not, each with its protection. A user address is valid only
// inside a committed page of the current process's space; the kernel reaches user memory only through the
// guarded copies here, which answer false instead of faulting. The system space holds the kernel's own mappings
// of frames (locked user pages, contiguous memory, driver blocks).
//
// Every region sits on pages of its own followed by one unmapped guard page, and all spaces share the host's
// address range, so an address belongs to at most one space.
//
// A process's pages are sealed while kernel code runs and open again when user code touches them
// (machine/UserPageSeal.h); an unmapped view's addresses stay reserved without access for a while
// (machine/UnmappedViews.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "machine/PhysicalMemory.h"

namespace machine {

class AddressSpace {
 public:
  enum class Protection { noAccess, readOnly, readWrite };
  enum class Access { read, write };
  // Runs before each guarded copy, in the copying thread, with no lock held: a test changes or removes memory
  // between two accesses this way.
  using Observer = std::function<void(const void* address, std::size_t bytes, Access access)>;

  // owner names the space in fatal messages ("process 8"). A user space (a process's) is sealed while kernel
  // code runs (machine/UserPageSeal.h); the system space is not.
  explicit AddressSpace(std::string owner, bool userSpace = true);
  // Fatal while pages of the space are locked or views of the kernel are mapped in it: a driver left them.
  ~AddressSpace();

  // The kernel's mappings.
  static AddressSpace& system();

  // A new region of bytes rounded up to whole pages, committed and zero-filled; null for 0 bytes or when memory
  // or addresses run out.
  void* allocate(std::size_t bytes, Protection protection = Protection::readWrite);
  // Frees the allocation that starts at base; false for any other address. Locked frames stay with their locks.
  bool free(void* base);
  // Sets the protection of the pages covering the range, all committed pages of one allocation or view. A view's
  // pages never get more access than it was mapped with, as a process cannot raise a kernel-mapped view's.
  bool protect(void* address, std::size_t bytes, Protection protection);
  // Makes the committed pages covering the range, within one allocation, vanish: their frames are released
  // (locked frames stay with their locks) and the addresses stay reserved, so any access faults.
  bool decommit(void* address, std::size_t bytes);

  // Maps the frames as a new view region (one reference each); null when addresses run out.
  void* mapView(std::span<const FrameNumber> frames, Protection protection);
  // Unmaps the view that starts at base; false when no view starts there.
  bool unmapView(void* base);

  // Whether every byte of the range lies in a committed page that allows access (true for 0 bytes).
  bool isAccessible(const void* address, std::size_t bytes, Access access) const;
  // Whether any page of the range belongs to a region of this space.
  bool overlaps(const void* address, std::size_t bytes) const;
  // The guarded copies: all bytes or none, false when the range is not accessible. No page of the range can
  // vanish while the copy runs.
  bool copyFrom(void* destination, const void* source, std::size_t bytes);
  bool copyTo(void* destination, const void* source, std::size_t bytes);

  // Locks the frames of the pages covering the range (one reference each), storing them in frames (one per
  // page); false, nothing locked, when the range is not accessible.
  bool lockPages(const void* address, std::size_t bytes, Access access, FrameNumber* frames);
  // Gives back frames that lockPages locked in this space.
  void unlockPages(std::span<const FrameNumber> frames);
  // The frames of the pages covering the range, without a reference; false when a page is not committed.
  bool translate(const void* address, std::size_t bytes, FrameNumber* frames) const;

  // Replaces the observer of guarded copies; an empty function removes it.
  void setObserver(Observer observer);

  std::size_t regionCount() const;
  std::size_t viewCount() const;
  std::size_t lockedPages() const { return mLockedPages.load(); }

  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

 private:
  friend class UserPageSeal;

  struct Region {
    bool isView;
    std::vector<FrameNumber> frames;  // 0 for a page that is not committed
    std::vector<Protection> protection;
    Protection ceiling;  // the most access protect() may give
  };
  struct PageRef {
    const Region* region;
    std::size_t page;
  };

  // Under mLock: the region and page of each page that covers the range, or false when a page lies outside
  // every region.
  bool pagesOf(const void* address, std::size_t bytes, std::vector<PageRef>* pages) const;
  bool accessible(const void* address, std::size_t bytes, Access access) const;
  // Copies when the user side (source or destination) is accessible for the access, with the pages opened.
  bool guardedCopy(void* destination, const void* source, std::size_t bytes, const void* user, Access access);
  // Under mLock: the pages of the range when they lie in one region; null otherwise.
  Region* singleRegion(const void* address, std::size_t bytes, std::uintptr_t* firstPage, std::size_t* count);
  void* reserve(std::size_t pages);
  std::shared_ptr<const Observer> observer() const;
  enum class PageCheck { outside, refused, allowed };
  // Under mLock, without allocating (the fault handler calls it): whether the page of address lies in a region
  // and allows the access.
  PageCheck pageAllows(const void* address, Access access) const;
  // Under mLock held exclusively: makes every page inaccessible to the host.
  void sealLocked();
  // Under mLock held at least shared: gives every committed page its protection again.
  void openLocked();
  // Under mLock held exclusively: the host protection of new or changed pages while the space is sealed.
  void keepSealed(void* address, std::size_t pages);

  const std::string mOwner;
  mutable std::shared_mutex mLock;
  std::map<std::uintptr_t, Region> mRegions;  // by base address
  std::shared_ptr<const Observer> mObserver;
  std::atomic<std::size_t> mLockedPages{0};
  const bool mUserSpace;
  std::atomic<bool> mSealed{false};
};

}  // namespace machine
