/*
 * Models the machine's RAM as one memory file with a reference count for each frame. Claiming
 * picks frames whose count is 0 and sets it to 1; mapping places their file pages at a host
 * address, so two mappings of a frame share its bytes. When the last reference goes, the frame is
 * zeroed and counted free. A mutex guards the counts, the limit and the rover, while map neither
 * takes it nor checks the counts.
 */
#include "machine/PhysicalMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "machine/Fatal.h"

namespace machine {
namespace {

constexpr std::size_t kNone = SIZE_MAX;

static_assert(PhysicalMemory::kFrameCount * PhysicalMemory::kPageSize <= 0x7FFFFFFF,
              "every frame's file offset fits a 32-bit off_t");

off_t fileOffset(FrameNumber frame) {
  return static_cast<off_t>((frame - PhysicalMemory::kFirstFrame) * PhysicalMemory::kPageSize);
}

// The index range [first, last] of frames between lowest and highest; empty when first > last.
struct IndexRange {
  std::size_t first;
  std::size_t last;
};

IndexRange indexesBetween(FrameNumber lowest, FrameNumber highest) {
  const FrameNumber low = std::max(lowest, PhysicalMemory::kFirstFrame);
  const FrameNumber high = std::min(highest, PhysicalMemory::kLastFrame);
  if (low > high) {
    // An inverted range stands for empty, as the indexes are unsigned and inclusive.
    return {1, 0};
  }
  return {low - PhysicalMemory::kFirstFrame, high - PhysicalMemory::kFirstFrame};
}

// The first index of count free frames in a row within [from, to], or kNone.
std::size_t findRun(const std::vector<std::uint32_t>& references, std::size_t from, std::size_t to, std::size_t count) {
  std::size_t run = 0;
  for (std::size_t i = from; i <= to && i < references.size(); ++i) {
    // With counts 0, 1, 0, 0 and count 2, the run restarts after index 1 and completes at 3,
    // giving 3 + 1 - 2 = 2.
    run = references[i] == 0 ? run + 1 : 0;
    if (run == count) {
      return i + 1 - count;
    }
  }
  return kNone;
}

}  // namespace

PhysicalMemory& PhysicalMemory::instance() {
  static PhysicalMemory* shared = new PhysicalMemory;
  return *shared;
}

PhysicalMemory::PhysicalMemory() : mReferences(kFrameCount, 0) {
  mFile = memfd_create("tarvik physical memory", MFD_CLOEXEC);
  // The file starts as a hole that reads as zeros, so the host supplies memory as frames are
  // touched.
  if (mFile < 0 || ftruncate(mFile, static_cast<off_t>(kFrameCount * kPageSize)) != 0) {
    fatal("the host gives no memory file for the machine's physical memory");
  }
}

std::vector<FrameNumber> PhysicalMemory::allocate(std::size_t count, FrameNumber lowest, FrameNumber highest,
                                                  bool contiguous) {
  std::lock_guard guard(mLock);
  return claim(count, lowest, highest, contiguous, false);
}

std::vector<FrameNumber> PhysicalMemory::allocateUpTo(std::size_t count, FrameNumber lowest, FrameNumber highest) {
  std::lock_guard guard(mLock);
  return claim(count, lowest, highest, false, true);
}

std::vector<FrameNumber> PhysicalMemory::claim(std::size_t count, FrameNumber lowest, FrameNumber highest,
                                               bool contiguous, bool partial) {
  const IndexRange range = indexesBetween(lowest, highest);
  // Compared first because setLimit may set a limit below the frames in use, where the unsigned
  // subtraction would wrap.
  const std::size_t available = mLimit > mInUse ? mLimit - mInUse : 0;
  if (partial) {
    count = std::min(count, available);
  }
  if (count == 0 || count > available || range.first > range.last) {
    return {};
  }
  // The search resumes after the last claim; a rover outside the range, including one past its
  // end, falls back to the range's start.
  const std::size_t start = mRover >= range.first && mRover <= range.last ? mRover : range.first;
  std::vector<FrameNumber> frames;
  std::size_t first = findRun(mReferences, start, range.last, count);
  if (first == kNone) {
    // Searching again from the start also finds runs that straddle the rover.
    first = findRun(mReferences, range.first, range.last, count);
  }
  if (first != kNone) {
    for (std::size_t i = first; i < first + count; ++i) {
      frames.push_back(kFirstFrame + i);
    }
  } else if (!contiguous) {
    for (std::size_t step = 0; step <= range.last - range.first && frames.size() < count; ++step) {
      // Walks the range once, wrapping: for indexes 10 to 14 and start 13 the order is 13, 14, 10,
      // 11, 12.
      const std::size_t i = range.first + (start - range.first + step) % (range.last - range.first + 1);
      if (mReferences[i] == 0) {
        frames.push_back(kFirstFrame + i);
      }
    }
    // Wrapping can leave the numbers out of order; sorted, neighbours can share one mmap in map.
    std::sort(frames.begin(), frames.end());
  }
  // Nothing has been marked yet, so failing here needs no undo.
  if (frames.size() < count && !partial) {
    return {};
  }
  for (FrameNumber frame : frames) {
    referencesOf(frame) = 1;
  }
  mInUse += frames.size();
  if (!frames.empty()) {
    mRover = frames.back() - kFirstFrame + 1;
  }
  return frames;
}

void PhysicalMemory::addReferences(std::span<const FrameNumber> frames) {
  std::lock_guard guard(mLock);
  for (FrameNumber frame : frames) {
    std::uint32_t& references = referencesOf(frame);
    if (references == 0) {
      fatal("a reference added to the free frame " + std::to_string(frame));
    }
    ++references;
  }
}

void PhysicalMemory::release(std::span<const FrameNumber> frames) {
  std::lock_guard guard(mLock);
  for (FrameNumber frame : frames) {
    std::uint32_t& references = referencesOf(frame);
    if (references == 0) {
      fatal("the free frame " + std::to_string(frame) + " released");
    }
    if (--references == 0) {
      // Cleared on release, so claim hands out zeroed frames without work of its own.
      zero(frame);
      --mInUse;
    }
  }
}

std::uint32_t PhysicalMemory::references(FrameNumber frame) const {
  std::lock_guard guard(mLock);
  return frame >= kFirstFrame && frame <= kLastFrame ? mReferences[frame - kFirstFrame] : 0;
}

bool PhysicalMemory::map(void* address, std::span<const FrameNumber> frames, bool writable) {
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  auto* at = static_cast<std::byte*>(address);
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t run = 1;
    // Frames 5, 6, 9 take two mappings: 5 and 6 together, then 9.
    while (i + run < frames.size() && frames[i + run] == frames[i] + run) {
      ++run;
    }
    if (mmap(at, run * kPageSize, protection, MAP_SHARED | MAP_FIXED, mFile, fileOffset(frames[i])) == MAP_FAILED) {
      // Runs mapped before the failure stay mapped.
      return false;
    }
    at += run * kPageSize;
    i += run;
  }
  return true;
}

std::size_t PhysicalMemory::framesInUse() const {
  std::lock_guard guard(mLock);
  return mInUse;
}

void PhysicalMemory::setLimit(std::size_t limit) {
  std::lock_guard guard(mLock);
  mLimit = std::min(limit, kFrameCount);
}

std::uint32_t& PhysicalMemory::referencesOf(FrameNumber frame) {
  if (frame < kFirstFrame || frame > kLastFrame) {
    fatal("frame " + std::to_string(frame) + " is outside the machine's physical memory");
  }
  return mReferences[frame - kFirstFrame];
}

void PhysicalMemory::zero(FrameNumber frame) {
  // Punching a hole drops the pages, which then read as zeros; the host requires KEEP_SIZE with
  // it.
  if (fallocate(mFile, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, fileOffset(frame), kPageSize) != 0) {
    fatal("the host cannot zero frame " + std::to_string(frame));
  }
}

}  // namespace machine
