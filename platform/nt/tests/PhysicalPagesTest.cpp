/*
 * Exercises the allocation of physical pages, either loose pages described by an MDL or one
 * contiguous run, together with the address range, zero filling, mapping and release. Frames come
 * from the shared PhysicalMemory instance, while the blocks are charged to a driver through a
 * DriverScope. The fixture records the frames in use before a test and compares them afterwards,
 * so each test must give back both its pages and its MDLs. Wrong ways of freeing run in death
 * tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine/PhysicalMemory.h"
#include "nt/DriverContext.h"
#include "nt/Mdl.h"
#include "nt/MemoryManager.h"
#include "nt/Pool.h"
#include "nt/PoolAccounting.h"

namespace {

using machine::PhysicalMemory;

PHYSICAL_ADDRESS physical(LONGLONG address) {
  PHYSICAL_ADDRESS value{};
  value.QuadPart = address;
  return value;
}

const PHYSICAL_ADDRESS kZero = physical(0);
const PHYSICAL_ADDRESS kBelow4G = physical(0xFFFFFFFF);

class PhysicalPages : public ::testing::Test {
 protected:
  void SetUp() override { mFramesBefore = PhysicalMemory::instance().framesInUse(); }
  void TearDown() override {
    // The limit belongs to the shared instance, so a lowered one would carry over into later
    // tests.
    PhysicalMemory::instance().setLimit(PhysicalMemory::kFrameCount);
    EXPECT_EQ(PhysicalMemory::instance().framesInUse(), mFramesBefore);
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
  }

  nt::DriverId mDriver = nt::registerDriver("physical pages test", nullptr);
  std::size_t mFramesBefore = 0;
};

TEST_F(PhysicalPages, AllocatedPagesAreZeroedInRangeAndCountAgainstTheDriver) {
  nt::DriverScope scope(mDriver);
  const LONGLONG low = 0x200000;
  const LONGLONG high = 0x3FFFFFF;
  // 5 * PAGE_SIZE + 1 is 20481 bytes with 4096-byte pages and needs a sixth page. The MDL keeps
  // the exact byte count, while the pool report shows the whole 6 pages, 24576 bytes.
  PMDL mdl = MmAllocatePagesForMdl(physical(low), physical(high), physical(PAGE_SIZE), 5 * PAGE_SIZE + 1);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 5 * PAGE_SIZE + 1);
  EXPECT_EQ(MmGetMdlByteOffset(mdl), 0u);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 2u) << "the MDL and its pages";
  EXPECT_NE(nt::poolReport(mDriver).find(std::to_string(6 * PAGE_SIZE) + " bytes MDL pages"), std::string::npos)
      << nt::poolReport(mDriver);
  for (int i = 0; i < 6; ++i) {
    const auto address = static_cast<LONGLONG>(MmGetMdlPfnArray(mdl)[i] * PAGE_SIZE);
    EXPECT_GE(address, low);
    // The last byte of the page has to lie in range too, not just its start.
    EXPECT_LE(address + static_cast<LONGLONG>(PAGE_SIZE) - 1, high);
  }
  auto* bytes = static_cast<BYTE*>(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority));
  ASSERT_NE(bytes, nullptr);
  for (SIZE_T i = 0; i < 6 * PAGE_SIZE; i += 512) {
    ASSERT_EQ(bytes[i], 0) << i;
  }
  bytes[0] = 1;
  MmUnmapLockedPages(bytes, mdl);
  // This releases the pages but not the MDL, which remains as one block until ExFreePool.
  MmFreePagesFromMdl(mdl);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 1u);
  ExFreePool(mdl);
}

TEST_F(PhysicalPages, FewerPagesComeBackWhenFewerAreFree) {
  nt::DriverScope scope(mDriver);
  // Leaves exactly two free frames. The request for four then returns an MDL of two pages, so a
  // caller has to check the byte count and not just the pointer. With no frame left the result is
  // null, not an empty MDL.
  PhysicalMemory::instance().setLimit(PhysicalMemory::instance().framesInUse() + 2);
  PMDL mdl = MmAllocatePagesForMdl(kZero, kBelow4G, kZero, 4 * PAGE_SIZE);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 2 * PAGE_SIZE);
  EXPECT_EQ(MmAllocatePagesForMdl(kZero, kBelow4G, kZero, PAGE_SIZE), nullptr) << "none left";
  MmFreePagesFromMdl(mdl);
  IoFreeMdl(mdl);
  // The two frames are free again by now, so this request fails because of its address range.
  EXPECT_EQ(MmAllocatePagesForMdl(kZero, physical(0xFFFFF), kZero, PAGE_SIZE), nullptr) << "no memory below 1 MiB";
  EXPECT_EQ(MmAllocatePagesForMdl(kZero, kBelow4G, kZero, 0), nullptr);
}

TEST_F(PhysicalPages, ContiguousMemoryIsOneRunOfFramesBelowTheLimit) {
  nt::DriverScope scope(mDriver);
  // 131144 is 32 pages of 4096 bytes plus 72, so the loop visits 33 pages and the last is only
  // partly used. The driver is charged the exact size, not the rounded one.
  const SIZE_T bytes = 131144;
  auto* memory = static_cast<BYTE*>(
      MmAllocateContiguousMemorySpecifyCache(bytes, kZero, kBelow4G, kZero, MmHardwareCoherentCached));
  ASSERT_NE(memory, nullptr);
  const LONGLONG first = MmGetPhysicalAddress(memory).QuadPart;
  EXPECT_GT(first, 0);
  for (SIZE_T offset = 0; offset < bytes; offset += PAGE_SIZE) {
    EXPECT_EQ(MmGetPhysicalAddress(memory + offset).QuadPart, first + static_cast<LONGLONG>(offset));
    EXPECT_EQ(memory[offset], 0);
  }
  EXPECT_LE(MmGetPhysicalAddress(memory + bytes - 1).QuadPart, 0xFFFFFFFF);
  EXPECT_EQ(nt::poolUsage(mDriver).bytes, bytes);
  memory[bytes - 1] = 9;
  MmFreeContiguousMemorySpecifyCache(memory, bytes, MmHardwareCoherentCached);

  ULONG hostWord = 0;
  EXPECT_EQ(MmGetPhysicalAddress(&hostWord).QuadPart, 0) << "pool and host memory have no frames";
}

TEST_F(PhysicalPages, ContiguousMemoryFailsWithPoolFailuresAndBelowTheMachinesMemory) {
  nt::DriverScope scope(mDriver);
  // The single injected failure is used up by the first call. The next two fail through their
  // range and their zero size, and the last one succeeds.
  nt::failNextPoolAllocations(1);
  EXPECT_EQ(MmAllocateContiguousMemory(PAGE_SIZE, kBelow4G), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(PAGE_SIZE, physical(0xFFFFF)), nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(0, kBelow4G), nullptr);
  PVOID memory = MmAllocateContiguousMemory(PAGE_SIZE, kBelow4G);
  ASSERT_NE(memory, nullptr);
  MmFreeContiguousMemory(memory);
}

TEST_F(PhysicalPages, ABlockOfUserVisiblePagesCanBeMappedThroughANonPagedPoolMdl) {
  nt::DriverScope scope(mDriver);
  auto* memory = static_cast<BYTE*>(MmAllocateContiguousMemory(2 * PAGE_SIZE, kBelow4G));
  ASSERT_NE(memory, nullptr);
  // Offset 8 with 100 bytes stays inside the first page, so the MDL's first frame must be the
  // frame of memory itself.
  PMDL mdl = IoAllocateMdl(memory + 8, 100, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  EXPECT_NE(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL, 0);
  EXPECT_EQ(mdl->MappedSystemVa, memory + 8);
  // The MDL already carries a system address, so this returns the original pointer rather than a
  // second mapping.
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), memory + 8);
  EXPECT_EQ(static_cast<LONGLONG>(MmGetMdlPfnArray(mdl)[0] * PAGE_SIZE), MmGetPhysicalAddress(memory).QuadPart);
  auto* view = static_cast<BYTE*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, 0));
  ASSERT_NE(view, nullptr);
  // The view starts at the MDL's byte offset, so view[0] and memory[8] are the same byte reached
  // through two addresses.
  memory[8] = 0x42;
  EXPECT_EQ(view[0], 0x42);
  MmUnmapLockedPages(view, mdl);
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(memory);
}

TEST_F(PhysicalPages, FreeingMemoryTheWrongWayIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each statement runs in a child process, so what it allocates and leaves behind does not reach
  // the counts that TearDown checks here.
  EXPECT_DEATH(
      {
        PVOID memory = MmAllocateContiguousMemory(PAGE_SIZE, kBelow4G);
        ExFreePool(memory);
      },
      "BAD_POOL_CALLER\n    rule: freeing contiguous memory as a pool block");
  EXPECT_DEATH(
      {
        PVOID memory = MmAllocateContiguousMemory(PAGE_SIZE, kBelow4G);
        MmFreeContiguousMemory(memory);
        MmFreeContiguousMemory(memory);
      },
      "rule: contiguous memory freed twice");
  EXPECT_DEATH(
      {
        PVOID block = ExAllocatePool(NonPagedPool, 16);
        MmFreeContiguousMemory(block);
      },
      "rule: freeing NonPagedPool as contiguous memory");
  // The returned MDL is dropped on purpose: the MDL and its one page are the two blocks the
  // message counts.
  EXPECT_DEATH(
      {
        nt::DriverScope scope(mDriver);
        MmAllocatePagesForMdl(kZero, kBelow4G, kZero, PAGE_SIZE);
        nt::verifyPoolReleased(mDriver);
      },
      "unloaded holding 2 pool block\\(s\\)(.|\n)*4096 bytes MDL pages tag 'MmPg'");
}

}  // namespace
