// A counting semaphore: signalled while its count is above zero; each satisfied wait takes one count.
#pragma once

#include <cstdint>

#include "machine/Waitable.h"

namespace machine {

class Semaphore : public Waitable {
 public:
  // Expects 0 <= initialCount <= maximumCount and maximumCount > 0 (callers check their callers' values).
  Semaphore(std::int32_t initialCount, std::int32_t maximumCount);

  // Adds count (> 0); false, and nothing changes, when count is not positive or the count would pass the maximum.
  // previous (may be null) receives the count before the call in either case.
  bool release(std::int32_t count, std::int32_t* previous = nullptr);
  bool release(const DispatcherLock& held, std::int32_t count, std::int32_t* previous = nullptr);
  std::int32_t count() const;
  std::int32_t maximum() const { return mMaximum; }

  const char* kind() const override { return "semaphore"; }

 protected:
  bool isSignalledFor(const Thread& waiter) const override;
  Grant acquire(Thread& waiter) override;

 private:
  bool releaseUnder(const LockScope& held, std::int32_t count, std::int32_t* previous);

  std::int32_t mCount;
  const std::int32_t mMaximum;
};

}  // namespace machine
