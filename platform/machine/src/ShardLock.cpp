/*
 * Holds one shard's lock for a scope and wakes the threads collected meanwhile after the unlock,
 * so they do not block on it.
 */
#include "ShardLock.h"

#include "Dispatcher.h"
#include "LockDepth.h"

namespace machine {

ShardLock::ShardLock(std::size_t shard) : mShard(shard) {
  enterWaitCoreLock();
  Dispatcher::instance().lockShard(mShard);
}

ShardLock::ShardLock(const void* object) : ShardLock(Dispatcher::shardOf(object)) {}

ShardLock::~ShardLock() {
  Dispatcher::instance().unlockShard(mShard);
  leaveWaitCoreLock();
  wakeCollected();
}

}  // namespace machine
