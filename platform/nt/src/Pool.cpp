/*
 * Implements the pool allocation and free services on top of special pool, pages of a block's own
 * and the C heap. poolAllocate tries these in that order and enters the block in PoolLedger, in
 * the pool ranges and, where its pages can be paged out, in the paging record. poolFree first
 * takes the block from the ledger, checks the free against what was recorded, then clears the
 * other records and returns the memory to where it came from. A broken rule ends in a bug check,
 * while a refused allocation returns null.
 */
#include "nt/Pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FreedMemoryCheck.h"
#include "LiveObjects.h"
#include "PagedPoolPaging.h"
#include "PoolInternal.h"
#include "PoolLedger.h"
#include "SpecialPool.h"
#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/ForcedIrqlChecking.h"
#include "nt/InFlightMemory.h"
#include "nt/PoolRanges.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

// The tag ExAllocatePool gives: "None".
constexpr ULONG kUntagged = 0x656E6F4E;
// Requests of 1 GiB and more fail with null, without using up an injected failure.
constexpr SIZE_T kLargestRequest = SIZE_T{1} << 30;

// BAD_POOL_CALLER parameter 1.
constexpr ULONG_PTR kUnknownPoolType = 0x00;
constexpr ULONG_PTR kFreedTwice = 0x07;
constexpr ULONG_PTR kAllocateAtBadIrql = 0x08;
constexpr ULONG_PTR kFreeAtBadIrql = 0x09;
constexpr ULONG_PTR kOtherOwner = 0x0A;
constexpr ULONG_PTR kNeverAllocated = 0x41;
constexpr ULONG_PTR kNullBlock = 0x46;

ULONG_PTR addressOf(const void* block) {
  return reinterpret_cast<ULONG_PTR>(block);
}

std::string hexAddress(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

}  // namespace

PVOID poolAllocate(POOL_TYPE poolType, SIZE_T bytes, ULONG tag, const char* service, const void* caller) {
  if (poolType != NonPagedPool && poolType != PagedPool) {
    bugCheck(BAD_POOL_CALLER, "unknown pool type " + std::to_string(poolType), service, caller, kUnknownPoolType,
             static_cast<ULONG_PTR>(poolType));
  }
  // Paged pool may be used up to APC_LEVEL; at DISPATCH_LEVEL a page fault cannot be served.
  const KIRQL irql = threadState().irql;
  if (poolType == PagedPool && irql > APC_LEVEL) {
    bugCheck(BAD_POOL_CALLER, "allocating paged pool at " + irqlName(irql), service, caller, kAllocateAtBadIrql, irql,
             static_cast<ULONG_PTR>(poolType), bytes);
  }
  if (bytes >= kLargestRequest || !PoolLedger::instance().admitAllocation()) {
    return nullptr;
  }
  const DriverId owner = attributeCall(caller);
  // Null here means that special pool does not take this block, and the ordinary sources below are
  // tried.
  void* block = specialPoolAllocate(poolType, bytes, tag, owner);
  const bool pageable = poolType == PagedPool && forcedIrqlChecking();
  bool ownPages = false;
  // Needed so that paging out this block does not take a neighbour with it.
  if (block == nullptr && pageable) {
    block = allocatePagedPages(bytes);
    ownPages = block != nullptr;
  }
  if (block == nullptr) {
    // A request for zero bytes still gets an address of its own, which can be recorded and freed;
    // its recorded size stays 0.
    block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
      return nullptr;
    }
    std::memset(block, kPoolAllocatedFill, bytes);
  }
  PoolLedger::instance().add(block, PoolBlock{poolType, bytes, tag, owner, PoolSource::pool, 0});
  notePoolBlock(block, bytes, poolType);
  // A block from malloc may share its page with other heap data, so it is never handed over for
  // paging out.
  if (pageable && (ownPages || inSpecialPool(block))) {
    notePagedBlock(block, bytes, ownPages, owner, tag);
  }
  return block;
}

void poolFree(PVOID block, ULONG tag, bool checkTag, const char* service, const void* caller) {
  if (block == nullptr) {
    bugCheck(BAD_POOL_CALLER, "freeing a null pool block", service, caller, kNullBlock);
  }
  PoolBlock record{};
  // Decided from the address alone, so it also works for a block that is already freed. Special
  // pool judges its own bad frees, which is why the ledger is told not to remember those
  // addresses.
  const bool special = inSpecialPool(block);
  switch (PoolLedger::instance().take(block, &record, !special)) {
    case PoolLedger::Lookup::found:
      break;
    case PoolLedger::Lookup::freedBefore:
      if (special) {
        specialPoolBadFree(block, service, caller);
      }
      bugCheck(BAD_POOL_CALLER, "pool block freed twice", service, caller, kFreedTwice, addressOf(block));
    case PoolLedger::Lookup::unknown:
      if (special) {
        specialPoolBadFree(block, service, caller);
      }
      // The ledger knows block starts only, so the ranges are searched for a block around the
      // address. Freeing 0x1010 inside a 64-byte block at 0x1000 reports byte 16 of 64. record was
      // not filled by the failed take, so its size field is free to receive the answer.
      if (const void* holder = nullptr; poolBlockHolding(block, &holder, &record.bytes)) {
        bugCheck(BAD_POOL_CALLER,
                 "freeing an address inside a live pool block, byte " +
                     std::to_string(addressOf(block) - addressOf(holder)) + " of a block of " +
                     std::to_string(record.bytes) + " bytes at " + hexAddress(holder),
                 service, caller, kNeverAllocated, addressOf(block), addressOf(holder));
      }
      bugCheck(BAD_POOL_CALLER, "freeing memory that was not allocated from pool", service, caller, kNeverAllocated,
               addressOf(block));
  }
  // Contiguous memory and MDL pages are in the same ledger but have free routines of their own.
  if (record.source != PoolSource::pool) {
    bugCheck(BAD_POOL_CALLER, std::string("freeing ") + poolSourceText(record) + " as a pool block", service, caller,
             kNeverAllocated, addressOf(block));
  }
  // The type comes from the ledger, as the caller does not pass it, so this check has to follow
  // the lookup.
  const KIRQL irql = threadState().irql;
  if (record.type == PagedPool && irql > APC_LEVEL) {
    bugCheck(BAD_POOL_CALLER, "freeing paged pool at " + irqlName(irql), service, caller, kFreeAtBadIrql, irql,
             static_cast<ULONG_PTR>(record.type), addressOf(block));
  }
  if (checkTag && tag != record.tag) {
    bugCheck(BAD_POOL_CALLER,
             "freeing with tag '" + poolTagText(tag) + "' a block allocated with tag '" + poolTagText(record.tag) + "'",
             service, caller, kOtherOwner, addressOf(block), record.tag, tag);
  }
  const DriverId freer = attributeCall(caller);
  // A mismatch is allowed when either side is the kernel, which allocates and frees on behalf of
  // drivers.
  if (freer != record.owner && freer != DriverId::kernel && record.owner != DriverId::kernel) {
    bugCheck(BAD_POOL_CALLER,
             "driver " + driverName(freer) + " frees a pool block of driver " + driverName(record.owner), service,
             caller, kOtherOwner, addressOf(block), static_cast<ULONG_PTR>(record.owner),
             static_cast<ULONG_PTR>(freer));
  }
  // Paged in before anything here touches it.
  const bool ownPages = record.type == PagedPool && forgetPagedBlock(block);
  // These checks need the block's extent and must run while its memory is still held.
  verifyNoTimerOrDpcIn(block, record.bytes, service, caller);
  verifyNothingInFlightIn(block, record.bytes, service, caller);
  forgetObjectsFreedIn(block, record.bytes);
  // Must come before the memory is given back: another thread could be handed the same address at
  // once, and this call would then erase its new entry.
  forgetPoolBlock(block);
  if (special) {
    specialPoolFree(block, service, caller);
    return;
  }
  if (ownPages) {
    releasePagedPages(block, record.bytes);
    return;
  }
  std::memset(block, kPoolFreedFill, record.bytes);
  std::free(block);
}

}  // namespace nt::detail

// The return address is taken here, in the exported function, so that it points into the driver;
// inside poolAllocate it would point back into this code.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
  return nt::detail::poolAllocate(poolType, numberOfBytes, nt::detail::kUntagged, "ExAllocatePool",
                                  __builtin_return_address(0));
}

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  return nt::detail::poolAllocate(poolType, numberOfBytes, tag, "ExAllocatePoolWithTag", __builtin_return_address(0));
}

VOID ExFreePool(PVOID block) {
  nt::detail::poolFree(block, 0, false, "ExFreePool", __builtin_return_address(0));
}

VOID ExFreePoolWithTag(PVOID block, ULONG tag) {
  // Tag 0 turns the tag comparison off, which makes the call behave like ExFreePool.
  nt::detail::poolFree(block, tag, tag != 0, "ExFreePoolWithTag", __builtin_return_address(0));
}
