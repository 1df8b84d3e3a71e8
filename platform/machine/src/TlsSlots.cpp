/*
 * Hands out the lowest free slot index under a lock, with generation zero marking a free slot.
 */
#include "machine/TlsSlots.h"

namespace machine {

std::optional<std::uint32_t> TlsSlots::allocate() {
  std::lock_guard guard(mLock);
  for (std::uint32_t index = 0; index < kCount; ++index) {
    if (mGeneration[index] == 0) {
      // A slot that is freed and allocated again gets a different generation, which tells its two
      // uses apart.
      mGeneration[index] = mNextGeneration++;
      return index;
    }
  }
  return std::nullopt;
}

bool TlsSlots::free(std::uint32_t index) {
  std::lock_guard guard(mLock);
  if (index >= kCount || mGeneration[index] == 0) {
    return false;
  }
  mGeneration[index] = 0;
  return true;
}

std::uint64_t TlsSlots::generation(std::uint32_t index) const {
  std::lock_guard guard(mLock);
  return index < kCount ? mGeneration[index] : 0;
}

}  // namespace machine
