// The machine's physical memory: page frames kept in one memory file, so that one frame can be mapped at several
// addresses at once (a process's view of a page and the kernel's view of the same page). Every holder of a frame
// counts as one reference: the allocation, each mapping and each lock. A frame whose last reference goes is zeroed
// and free again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace machine {

// A frame number: the frame's physical address divided by the page size.
using FrameNumber = std::uintptr_t;

class PhysicalMemory {
 public:
  static constexpr std::size_t kPageSize = 4096;
  // The memory starts at 1 MiB, so no frame has the physical address 0, and holds 1 GiB.
  static constexpr FrameNumber kFirstFrame = 0x100;
  static constexpr std::size_t kFrameCount = 0x40000;
  static constexpr FrameNumber kLastFrame = kFirstFrame + kFrameCount - 1;

  static PhysicalMemory& instance();

  // count free frames between lowest and highest (inclusive), zero-filled, one reference each; all of them or
  // none. contiguous: consecutive frames only.
  std::vector<FrameNumber> allocate(std::size_t count, FrameNumber lowest, FrameNumber highest, bool contiguous);
  // As many free frames as there are, up to count, between lowest and highest; possibly none.
  std::vector<FrameNumber> allocateUpTo(std::size_t count, FrameNumber lowest, FrameNumber highest);

  void addReferences(std::span<const FrameNumber> frames);
  // Drops one reference of each frame; fatal for a frame that has none.
  void release(std::span<const FrameNumber> frames);
  std::uint32_t references(FrameNumber frame) const;

  // Maps the frames in order at address (page aligned, held by the caller), replacing what was there. False when
  // the host refuses.
  bool map(void* address, std::span<const FrameNumber> frames, bool writable);

  std::size_t framesInUse() const;
  // For tests: from now on at most limit frames are in use (the frames beyond stay); kFrameCount lifts it.
  void setLimit(std::size_t limit);

  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

 private:
  PhysicalMemory();
  // Under mLock: claims count frames in [lowest, highest]; contiguous as above; fewer only when partial.
  std::vector<FrameNumber> claim(std::size_t count, FrameNumber lowest, FrameNumber highest, bool contiguous,
                                 bool partial);
  std::uint32_t& referencesOf(FrameNumber frame);
  // Gives the frame's memory back to the host, so that it reads as zeros.
  void zero(FrameNumber frame);

  int mFile = -1;
  mutable std::mutex mLock;
  std::vector<std::uint32_t> mReferences;
  std::size_t mInUse = 0;
  std::size_t mLimit = kFrameCount;
  std::size_t mRover = 0;
};

}  // namespace machine
