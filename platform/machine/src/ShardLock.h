// Internal: the lock of the shard that guards one waitable (or, for a wait on no objects, the waiting thread).
#pragma once

#include <cstddef>

#include "machine/DispatcherLock.h"

namespace machine {

class ShardLock final : public LockScope {
 public:
  explicit ShardLock(std::size_t shard);
  explicit ShardLock(const void* object);
  ~ShardLock();

 private:
  const std::size_t mShard;
};

}  // namespace machine
