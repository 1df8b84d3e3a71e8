// The thread-local storage indexes of one process. The values live with each thread (the Win32 layer keeps them);
// a value is valid only for the allocation it was stored under, so that a slot reallocated after a free reads as
// zero in every thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace machine {

class TlsSlots {
 public:
  static constexpr std::uint32_t kCount = 64;

  // A free index, or none when all kCount are in use.
  std::optional<std::uint32_t> allocate();
  // False for an index out of range or not allocated.
  bool free(std::uint32_t index);
  // Identifies the current allocation of index: 0 while free, a value not used before for it otherwise.
  std::uint64_t generation(std::uint32_t index) const;

 private:
  mutable std::mutex mLock;
  std::array<std::uint64_t, kCount> mGeneration{};  // 0: free
  std::uint64_t mNextGeneration = 1;
};

}  // namespace machine
