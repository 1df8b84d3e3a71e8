// The record of every pool block that is allocated: owner, type, size, tag, and the counts per driver.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "nt/DriverContext.h"
#include "nt/Pool.h"
#include "nt/PoolAccounting.h"

namespace nt::detail {

// What an entry records: a pool block, or memory of the memory manager that counts against its driver like pool.
enum class PoolSource { pool, contiguousMemory, mdlPages };

struct PoolBlock {
  POOL_TYPE type;
  SIZE_T bytes;
  ULONG tag;
  DriverId owner;
  PoolSource source;
  ULONG64 sequence;
};

// "NonPagedPool", "PagedPool", "contiguous memory" or "MDL pages".
const char* poolSourceText(const PoolBlock& block);

// The tag's four characters in memory order, '.' for those that do not print.
std::string poolTagText(ULONG tag);

class PoolLedger {
 public:
  static PoolLedger& instance();

  // False when an injected failure takes this allocation.
  bool admitAllocation();
  void failNext(ULONG count);

  void add(const void* address, const PoolBlock& block);

  enum class Lookup { found, freedBefore, unknown };
  // Removes the block at address and hands it out; when it is not allocated, tells whether it was freed before.
  // rememberFreed: keep the address to tell a second free (false where the caller keeps that record itself).
  Lookup take(const void* address, PoolBlock* block, bool rememberFreed = true);

  PoolUsage usage(DriverId driver);
  // At most maxLines lines, oldest block first.
  std::string report(DriverId driver, size_t maxLines);
  // Forgets the freed blocks and the counts of every driver but the kernel (which keeps its blocks).
  void forgetDrivers();

 private:
  PoolLedger() = default;

  std::mutex mLock;
  std::unordered_map<const void*, PoolBlock> mBlocks;
  std::unordered_set<const void*> mFreed;
  std::unordered_map<ULONG, PoolUsage> mUsage;
  ULONG64 mSequence = 0;
  ULONG mFailuresPending = 0;
};

}  // namespace nt::detail
