// The holder of contiguous memory: fresh memory is zeroed, memory large enough is kept with its contents, and
// nothing is held after a failure or a free.
#include "engine/ContiguousBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "IsocTestSupport.h"
#include "nt/MemoryManager.h"

namespace {

using isoctest::DriverPoolTest;
using isoctest::logged;

class ContiguousBufferTest : public DriverPoolTest {
 protected:
  // Looks at every byte of the range, so leftovers anywhere in it are found.
  static bool allZero(const void* memory, ULONG size) {
    const auto* bytes = static_cast<const UCHAR*>(memory);
    for (ULONG at = 0; at < size; ++at) {
      if (bytes[at] != 0) {
        return false;
      }
    }
    return true;
  }
};

TEST_F(ContiguousBufferTest, MemoryLargeEnoughIsKeptWithItsContents) {
  ContiguousBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.address(), nullptr);
  PVOID memory = buffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, 5120);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(allZero(memory, 5120));
  // The end is exclusive, so memory may reach 4 GiB exactly: 5120 bytes at 0xFFFFEC00 would still
  // pass.
  EXPECT_LE(MmGetPhysicalAddress(memory).QuadPart + 5120, 0x100000000LL);
  std::memset(memory, 0x5A, 5120);

  EXPECT_EQ(buffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, 1000), memory);
  EXPECT_EQ(buffer.size(), 5120u);
  // Byte 4000 lies beyond the 1000 bytes just asked for, yet within the 5120 held; the pattern
  // there shows that the memory was neither cleared nor cut down.
  EXPECT_EQ(static_cast<UCHAR*>(memory)[4000], 0x5A);

  // More than the 5120 bytes held, so new memory is needed; the old pointer must not be used after
  // this.
  PVOID larger = buffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, 40960);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(buffer.size(), 40960u);
  EXPECT_TRUE(allZero(larger, 40960));
  const nt::PoolUsage held = usage();
  buffer.free();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.address(), nullptr);
  EXPECT_LT(usage().bytes, held.bytes);
}

TEST_F(ContiguousBufferTest, AFailedAllocationHoldsNothing) {
  ContiguousBuffer buffer;
  ASSERT_NE(buffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, 1024), nullptr);
  nt::failNextPoolAllocations(1);
  // 4096 does not fit in the 1024 held, so the call has to allocate and meets the injected
  // failure. The old memory is gone as well, as the zero block count below shows.
  EXPECT_EQ(buffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, 4096), nullptr);
  nt::failNextPoolAllocations(0);
  EXPECT_TRUE(logged("ALERT MmAllocateContiguousMemory failed\n"));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.address(), nullptr);
  EXPECT_EQ(usage().blocks, 0u);
}

}  // namespace
