#include "vncore/Random.h"

#include <atomic>

namespace Core {

namespace {

// Read and written without a lock; relaxed access keeps concurrent callers free of a data race.
std::atomic<ULONG> gRandomSeed{0};

}  // namespace

LONG random() {
  const ULONG seed = gRandomSeed.load(std::memory_order_relaxed) * 8253729u + 2396403u;
  gRandomSeed.store(seed, std::memory_order_relaxed);
  return static_cast<LONG>(seed % 0x7FFFu);
}

void seedRandom(ULONG seed) {
  gRandomSeed.store(seed, std::memory_order_relaxed);
}

}  // namespace Core
