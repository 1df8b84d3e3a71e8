/*
 * Runs pool code as a driver would and checks how the special pool answers. Each table case
 * commits one fault in a child process, whose output must match the message of the case. The other
 * tests stay within their blocks and look at alignment, the fill pattern and the fallback to the
 * heap. A DriverScope decides which driver is charged, and the guard mode outlives a test, so the
 * fixture resets it.
 */
#include "nt/SpecialPool.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nt/DriverContext.h"
#include "nt/Pool.h"
#include "nt/PoolAccounting.h"

namespace {

constexpr ULONG kTag = 0x31747354;  // "Tst1"
constexpr SIZE_T kPage = 4096;

struct FaultCase {
  const char* what;
  nt::SpecialPoolMode mode;
  std::function<void()> driverCode;  // runs in the driver's scope and commits the fault
  const char* message;
};

BYTE* allocate(SIZE_T bytes) {
  return static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kTag));
}

// Frees blocks until the page of block is handed out again, then returns the new block of that page.
BYTE* reuseThePageOf(const BYTE* block, SIZE_T bytes) {
  // The bound ends the search if the page does not come back; the caller then skips the second
  // free, no bug check occurs and the death test fails.
  for (int i = 0; i < 100000; ++i) {
    BYTE* next = allocate(bytes);
    // Division by the page size compares page numbers: 0x5FF0 and 0x5FD0 both give 5.
    if (reinterpret_cast<ULONG_PTR>(next) / kPage == reinterpret_cast<ULONG_PTR>(block) / kPage) {
      return next;
    }
    ExFreePool(next);
  }
  return nullptr;
}

class SpecialPool : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // One test ends with guardBefore set, so the mode that later tests rely on is put back.
  void TearDown() override { nt::setSpecialPoolMode(nt::SpecialPoolMode::guardAfter); }

  nt::DriverId mDriver = nt::registerDriver("special pool test", nullptr);
};

TEST_F(SpecialPool, AFaultOfADriverInItsPoolIsABugCheckNamingTheBlock) {
  const FaultCase cases[] = {
      {"one byte past the end", nt::SpecialPoolMode::guardAfter, [] { allocate(64)[64] = 1; },
       "BUG CHECK 0x000000D6 .*\n    rule: writing past the end of a pool block: NonPagedPool block of driver special "
       "pool test, tag 'Tst1', 64 bytes at .*, byte 64\n.*\n.*\n    driver: special pool test\n"},
      {"a 64-byte overrun, read", nt::SpecialPoolMode::guardAfter,
       [] {
         // volatile keeps the compiler from dropping reads whose results are unused. The loop aims
         // at 192 bytes but must stop at index 128, the first past the block.
         volatile BYTE* block = allocate(128);
         for (int i = 0; i < 192; ++i) {
           (void)block[i];
         }
       },
       "rule: reading past the end of a pool block: .*128 bytes at .*, byte 128\n"},
      {"one byte before the start", nt::SpecialPoolMode::guardBefore, [] { allocate(32)[-1] = 1; },
       "BUG CHECK 0x000000D6 .*\n    rule: writing before the start of a pool block: NonPagedPool block of driver "
       "special pool test, tag 'Tst1', 32 bytes at .*, 1 byte\\(s\\) before it\n"},
      {"read after free", nt::SpecialPoolMode::guardAfter,
       [] {
         volatile BYTE* block = allocate(40);
         ExFreePool(const_cast<BYTE*>(block));
         (void)block[8];
       },
       "BUG CHECK 0x000000D5 .*\n    rule: reading freed pool: NonPagedPool block of driver special pool test, tag "
       "'Tst1', 40 bytes at .*, byte 8\n"},
      {"freed twice", nt::SpecialPoolMode::guardAfter,
       [] {
         BYTE* block = allocate(16);
         ExFreePool(block);
         ExFreePool(block);
       },
       "BUG CHECK 0x000000C2 .*\n    rule: pool block freed twice: NonPagedPool block of driver special pool test, "
       "tag 'Tst1', 16 bytes"},
      {"freed again after its page was reused", nt::SpecialPoolMode::guardAfter,
       [] {
         // The new block has 48 bytes, not 16, so it starts elsewhere in the page. At equal sizes
         // the stale pointer could match its start, and the free would pass as a valid one.
         BYTE* stale = allocate(16);
         ExFreePool(stale);
         if (reuseThePageOf(stale, 48) != nullptr) {
           ExFreePool(stale);
         }
       },
       "BUG CHECK 0x000000C2 .*\n    rule: freeing an address of special pool that starts no block; its page now "
       "holds .*48 bytes at .*: a stale pointer to a block freed before"},
      {"an address inside a live block freed", nt::SpecialPoolMode::guardAfter,
       [] {
         BYTE* block = allocate(64);
         ExFreePool(block + 8);
       },
       "BUG CHECK 0x000000C2 .*\n    rule: freeing an address inside a live pool block, byte 8 of NonPagedPool block "
       "of driver special pool test, tag 'Tst1', 64 bytes at .*\n.*\n.*\n    driver: special pool test\n"},
      {"an address inside a live heap block freed", nt::SpecialPoolMode::off,
       [] {
         // With the special pool off the block comes from the heap, and the expected description
         // gives its size but no tag or pool type.
         BYTE* block = allocate(64);
         ExFreePool(block + 8);
       },
       "BUG CHECK 0x000000C2 .*\n    rule: freeing an address inside a live pool block, byte 8 of a block of 64 bytes "
       "at .*\n.*\n.*\n    driver: special pool test\n"},
      {"written in the alignment slack", nt::SpecialPoolMode::guardAfter,
       [] {
         // Alignment leaves bytes 61 to 63 between the end of the block and the guard, so the
         // write to byte 62 raises no fault and is found when the block is freed.
         BYTE* block = allocate(61);
         block[62] = 0;
         ExFreePool(block);
       },
       "BUG CHECK 0x000000C1 .*\n    rule: freeing a pool block written outside its bytes: .*61 bytes at .*, at byte "
       "62, past its end\n"},
  };
  for (const FaultCase& test : cases) {
    SCOPED_TRACE(test.what);
    // Mode and scope are set inside the statement, so they change the child process and not the
    // test's own.
    EXPECT_DEATH(
        {
          nt::setSpecialPoolMode(test.mode);
          nt::DriverScope scope(mDriver);
          test.driverCode();
        },
        test.message);
  }
}

TEST_F(SpecialPool, TheSameDriverWithinItsBlocksPasses) {
  for (const nt::SpecialPoolMode mode : {nt::SpecialPoolMode::guardAfter, nt::SpecialPoolMode::guardBefore}) {
    nt::setSpecialPoolMode(mode);
    nt::DriverScope scope(mDriver);
    for (const SIZE_T bytes : {SIZE_T{0}, SIZE_T{1}, SIZE_T{61}, SIZE_T{64}, kPage}) {
      BYTE* block = allocate(bytes);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<ULONG_PTR>(block) % (2 * sizeof(void*)), 0u) << bytes;
      // A block of 0 bytes must be non-null and aligned, but may come from elsewhere.
      EXPECT_TRUE(bytes == 0 || nt::isSpecialPoolBlock(block)) << bytes;
      for (SIZE_T i = 0; i < bytes; ++i) {
        block[i] = static_cast<BYTE>(i);
      }
      ExFreePoolWithTag(block, kTag);
    }
  }
  nt::verifyPoolReleased(mDriver);
}

TEST_F(SpecialPool, NewBlocksHoldTheAllocationPatternNotZeros) {
  nt::DriverScope scope(mDriver);
  // 24 bytes fit the special pool; three pages exceed the one page it takes for a block and come
  // from the heap, with the same fill.
  for (const SIZE_T bytes : {SIZE_T{24}, 3 * kPage}) {
    BYTE* block = allocate(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(nt::isSpecialPoolBlock(block), bytes <= kPage);
    for (SIZE_T i = 0; i < bytes; ++i) {
      ASSERT_EQ(block[i], nt::kPoolAllocatedFill) << bytes << " byte " << i;
    }
    ExFreePool(block);
  }
}

TEST_F(SpecialPool, ManyLiveBlocksOverflowIntoTheHeap) {
  nt::DriverScope scope(mDriver);
  std::vector<BYTE*> blocks;
  for (int i = 0; i < 20000; ++i) {
    blocks.push_back(allocate(8));
    ASSERT_NE(blocks.back(), nullptr);
  }
  // 20000 live blocks are more than the special pool takes, so the last one must be a heap block
  // rather than a failed allocation.
  EXPECT_FALSE(nt::isSpecialPoolBlock(blocks.back()));
  for (BYTE* block : blocks) {
    ExFreePool(block);
  }
  EXPECT_FALSE(nt::isSpecialPoolBlock(blocks.front())) << "a freed block is no live block";
  nt::verifyPoolReleased(mDriver);
}

}  // namespace
