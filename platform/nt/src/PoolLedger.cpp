/*
 * Keeps the live blocks by address, the addresses freed before, and running totals per driver,
 * under one lock. add and take change the blocks and the totals together, so usage can answer
 * without walking the blocks. Injected failures are a countdown that admitAllocation uses up
 * before an allocation is made.
 */
#include "PoolLedger.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace nt::detail {

std::string poolTagText(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first: 0x72745355 reads 0x55, 0x53, 0x74, 0x72, which is "UStr".
    const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '.';
  }
  return text;
}

const char* poolSourceText(const PoolBlock& block) {
  switch (block.source) {
    case PoolSource::contiguousMemory:
      return "contiguous memory";
    case PoolSource::mdlPages:
      return "MDL pages";
    case PoolSource::pool:
      break;
  }
  return block.type == PagedPool ? "PagedPool" : "NonPagedPool";
}

PoolLedger& PoolLedger::instance() {
  // Never deleted, so blocks can still be freed while static objects are being destroyed.
  static PoolLedger* shared = new PoolLedger;
  return *shared;
}

bool PoolLedger::admitAllocation() {
  std::lock_guard guard(mLock);
  if (mFailuresPending == 0) {
    return true;
  }
  --mFailuresPending;
  return false;
}

void PoolLedger::failNext(ULONG count) {
  std::lock_guard guard(mLock);
  // Replaces what is left of an earlier count: after failNext(2) two allocations fail and the
  // third passes, and failNext(0) cancels.
  mFailuresPending = count;
}

void PoolLedger::add(const void* address, const PoolBlock& block) {
  std::lock_guard guard(mLock);
  PoolBlock& stored = mBlocks[address] = block;
  // The ledger numbers blocks itself, whatever the caller passed, and report sorts by this.
  stored.sequence = ++mSequence;
  // The allocator may reuse a freed address; left in the set, it would outlive its meaning.
  mFreed.erase(address);
  PoolUsage& usage = mUsage[static_cast<ULONG>(block.owner)];
  ++usage.blocks;
  usage.bytes += block.bytes;
}

PoolLedger::Lookup PoolLedger::take(const void* address, PoolBlock* block, bool rememberFreed) {
  std::lock_guard guard(mLock);
  const auto found = mBlocks.find(address);
  if (found == mBlocks.end()) {
    // The output block is left untouched in both of these cases.
    return mFreed.count(address) != 0 ? Lookup::freedBefore : Lookup::unknown;
  }
  *block = found->second;
  PoolUsage& usage = mUsage[static_cast<ULONG>(block->owner)];
  --usage.blocks;
  usage.bytes -= block->bytes;
  mBlocks.erase(found);
  if (rememberFreed) {
    mFreed.insert(address);
  }
  return Lookup::found;
}

PoolUsage PoolLedger::usage(DriverId driver) {
  std::lock_guard guard(mLock);
  const auto found = mUsage.find(static_cast<ULONG>(driver));
  return found != mUsage.end() ? found->second : PoolUsage{};
}

std::string PoolLedger::report(DriverId driver, size_t maxLines) {
  // Copied under the lock, then sorted and formatted without it, so a long report does not hold up
  // allocations.
  std::vector<std::pair<const void*, PoolBlock>> held;
  {
    std::lock_guard guard(mLock);
    for (const auto& entry : mBlocks) {
      if (entry.second.owner == driver) {
        held.emplace_back(entry);
      }
    }
  }
  std::sort(held.begin(), held.end(),
            [](const auto& a, const auto& b) { return a.second.sequence < b.second.sequence; });
  std::string text;
  for (size_t i = 0; i < held.size() && i < maxLines; ++i) {
    const PoolBlock& block = held[i].second;
    char line[160];
    std::snprintf(line, sizeof line, "%p %llu bytes %s tag '%s'\n", held[i].first,
                  static_cast<unsigned long long>(block.bytes), poolSourceText(block), poolTagText(block.tag).c_str());
    text += line;
  }
  if (held.size() > maxLines) {
    text += "... " + std::to_string(held.size() - maxLines) + " more\n";
  }
  return text;
}

void PoolLedger::forgetDrivers() {
  std::lock_guard guard(mLock);
  mFreed.clear();
  // mBlocks is not touched, so the drivers dropped here must hold no blocks by now; a later take
  // would count down from zero.
  std::erase_if(mUsage, [](const auto& entry) { return entry.first != static_cast<ULONG>(DriverId::kernel); });
}

}  // namespace nt::detail
