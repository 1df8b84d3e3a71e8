/*
 * Checks how one block of physical pages appears through several mappings. The fixture allocates
 * pages, maps them into system space and hands out client views, each through an MDL of its own
 * built over the kernel address. The tests run code inside client processes with runIn and compare
 * what the views show, which pointers are valid where, and how many references a frame has. Views
 * have to be unmapped in the process that owns them, and before their MDL is freed, unless that
 * process has ended; the death tests break these rules.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "machine/AddressSpace.h"
#include "machine/PhysicalMemory.h"
#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/GuardedAccess.h"
#include "nt/MappingFaults.h"
#include "nt/Mdl.h"
#include "nt/MemoryManager.h"
#include "nt/PoolAccounting.h"
#include "nt/Probe.h"
#include "testing/MachineThreads.h"

namespace {

using machine::AddressSpace;
using machine::Process;
using testkit::runIn;

// Not a multiple of the page size, as a driver block that mixes a shared and a private part.
constexpr SIZE_T kSharedBytes = 3 * PAGE_SIZE + 80;

// PHYSICAL_ADDRESS is a union, so a plain number has to be put into QuadPart.
PHYSICAL_ADDRESS physical(LONGLONG address) {
  PHYSICAL_ADDRESS value{};
  value.QuadPart = address;
  return value;
}

// A driver block built from allocated pages and mapped into system space, and its views in client processes.
class SharedBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    nt::DriverScope scope(mDriver);
    // Asks for frames below 4 GB. Three pages and 80 bytes take up four pages, the last one used
    // in part.
    mBlock = MmAllocatePagesForMdl(physical(0), physical(0xFFFFFFFF), physical(PAGE_SIZE), kSharedBytes);
    ASSERT_NE(mBlock, nullptr);
    // MmAllocatePagesForMdl may deliver fewer pages than requested, so a result that is not null
    // is not enough.
    ASSERT_EQ(MmGetMdlByteCount(mBlock), kSharedBytes);
    mKernel = static_cast<BYTE*>(
        MmMapLockedPagesSpecifyCache(mBlock, KernelMode, MmCached, nullptr, FALSE, HighPagePriority));
    ASSERT_NE(mKernel, nullptr);
  }
  void TearDown() override {
    {
      nt::DriverScope scope(mDriver);
      // The order is fixed: pages still mapped into system space may not be freed, and the MDL
      // that lists them goes last.
      MmUnmapLockedPages(mKernel, mBlock);
      MmFreePagesFromMdl(mBlock);
      IoFreeMdl(mBlock);
    }
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
  }

  // A view of the block's shared part in the calling process, as a driver maps it for a client.
  BYTE* mapForClient(PMDL* viewMdl, ULONG priority = HighPagePriority) {
    // The view is described by a second MDL over the kernel address and mapped into whichever
    // process is current. When the mapping fails the result is null but *viewMdl is set, and the
    // caller still has to free it.
    nt::DriverScope scope(mDriver);
    *viewMdl = IoAllocateMdl(mKernel, static_cast<ULONG>(kSharedBytes), FALSE, FALSE, nullptr);
    if (*viewMdl == nullptr) {
      return nullptr;
    }
    // Fills in the frame numbers of memory that is already resident, so no probe and lock is
    // needed and no unlock later.
    MmBuildMdlForNonPagedPool(*viewMdl);
    return static_cast<BYTE*>(MmMapLockedPagesSpecifyCache(*viewMdl, UserMode, MmCached, nullptr, FALSE, priority));
  }

  // To be called in the process that owns the view; the MDL can be freed once the view is gone.
  void unmapForClient(BYTE* view, PMDL viewMdl) {
    nt::DriverScope scope(mDriver);
    MmUnmapLockedPages(view, viewMdl);
    IoFreeMdl(viewMdl);
  }

  nt::DriverId mDriver = nt::registerDriver("shared block test", nullptr);
  PMDL mBlock = nullptr;
  BYTE* mKernel = nullptr;
};

TEST_F(SharedBlock, AClientViewSitsElsewhereAndPointersDoNotCrossViews) {
  auto client = Process::create();
  BYTE* storedUserPointer = nullptr;
  runIn(client, [&] {
    PMDL viewMdl = nullptr;
    BYTE* view = mapForClient(&viewMdl);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view, mKernel);
    EXPECT_EQ(Process::current().addressSpace().viewCount(), 1u);

    std::memcpy(mKernel + 4, "from the kernel", 16);
    EXPECT_STREQ(reinterpret_cast<char*>(view + 4), "from the kernel");
    // Offset 3 * PAGE_SIZE is in the last page, of which 80 bytes belong to the block; the 16
    // bytes fit.
    std::memcpy(view + 3 * PAGE_SIZE, "from the client", 16);
    EXPECT_STREQ(reinterpret_cast<char*>(mKernel + 3 * PAGE_SIZE), "from the client");

    BYTE* kernelPointer = mKernel + 64;
    // The pointer is stored through the kernel's view and read through the client's. Its bytes
    // arrive unchanged, but the address they name is not mapped for user access in the client.
    std::memcpy(mKernel, &kernelPointer, sizeof kernelPointer);
    BYTE* seen = nullptr;
    std::memcpy(&seen, view, sizeof seen);
    BYTE probe = 0;
    EXPECT_EQ(nt::guardedRead(seen, &probe), STATUS_ACCESS_VIOLATION) << "a kernel pointer means nothing here";
    EXPECT_EQ(ProbeForRead(mKernel, 1, 1), STATUS_ACCESS_VIOLATION);

    storedUserPointer = view + 64;
    // The reverse direction: a client address is left in the block, to be read back through the
    // kernel view after the client's view is gone.
    std::memcpy(view + 32, &storedUserPointer, sizeof storedUserPointer);
    EXPECT_EQ(nt::guardedRead(storedUserPointer, &probe), STATUS_SUCCESS);
    unmapForClient(view, viewMdl);
    EXPECT_EQ(nt::guardedRead(storedUserPointer, &probe), STATUS_ACCESS_VIOLATION) << "the view is gone";
  });
  BYTE* stored = nullptr;
  // The block outlives the view, so the stored bytes are still there although the address is of no
  // use any more.
  std::memcpy(&stored, mKernel + 32, sizeof stored);
  EXPECT_EQ(stored, storedUserPointer);
  EXPECT_FALSE(AddressSpace::system().isAccessible(stored, 1, AddressSpace::Access::read))
      << "a user pointer is no system address";
  BYTE probe = 0;
  EXPECT_EQ(nt::guardedRead(stored, &probe), STATUS_ACCESS_VIOLATION) << "nor an address of another process";
}

TEST_F(SharedBlock, EveryMappingIsAViewOfTheSameFrames) {
  auto first = Process::create();
  auto second = Process::create();
  BYTE* views[3] = {};
  PMDL viewMdls[3] = {};
  // Two views in one process and one in another, to show that a repeated request does not reuse an
  // earlier view.
  runIn(first, [&] {
    views[0] = mapForClient(&viewMdls[0]);
    views[1] = mapForClient(&viewMdls[1]);
  });
  runIn(second, [&] { views[2] = mapForClient(&viewMdls[2]); });
  ASSERT_TRUE(views[0] && views[1] && views[2]);
  EXPECT_NE(views[0], views[1]) << "each request makes a view of its own";
  EXPECT_NE(views[0], views[2]);
  const PFN_NUMBER frame = MmGetMdlPfnArray(mBlock)[1];
  // 1 for the allocation, 1 for the kernel mapping and 3 for the views make 5. Once the views are
  // unmapped, 2 remain.
  EXPECT_EQ(machine::PhysicalMemory::instance().references(frame), 5u) << "allocation, kernel mapping, three views";

  // Writes travel from the kernel to the second process, and from there to the first, without any
  // copying.
  mKernel[PAGE_SIZE] = 0x5A;
  runIn(second, [&] {
    EXPECT_EQ(views[2][PAGE_SIZE], 0x5A);
    views[2][PAGE_SIZE + 1] = 0xA5;
  });
  runIn(first, [&] {
    EXPECT_EQ(views[1][PAGE_SIZE + 1], 0xA5);
    unmapForClient(views[0], viewMdls[0]);
    unmapForClient(views[1], viewMdls[1]);
  });
  runIn(second, [&] { unmapForClient(views[2], viewMdls[2]); });
  EXPECT_EQ(machine::PhysicalMemory::instance().references(frame), 2u);
}

TEST_F(SharedBlock, AReadOnlyViewRefusesWrites) {
  auto client = Process::create();
  runIn(client, [&] {
    PMDL viewMdl = nullptr;
    // MdlMappingNoWrite is a flag added to the priority. It restricts this view alone; the kernel
    // view still writes in the next lines.
    BYTE* view = mapForClient(&viewMdl, HighPagePriority | MdlMappingNoWrite);
    ASSERT_NE(view, nullptr);
    mKernel[10] = 7;
    BYTE value = 0;
    EXPECT_EQ(nt::guardedRead(view + 10, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(ProbeForWrite(view, 1, 1), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(nt::guardedWrite(view + 10, BYTE{8}), STATUS_ACCESS_VIOLATION);
    unmapForClient(view, viewMdl);
  });
}

TEST_F(SharedBlock, AFailedMappingGivesNull) {
  PMDL viewMdl = nullptr;
  // Fails the next mapping, not the allocation before it, so viewMdl is valid afterwards and
  // serves for the second attempt.
  nt::failNextMappings(1);
  EXPECT_EQ(mapForClient(&viewMdl), nullptr);
  nt::DriverScope scope(mDriver);
  // The fourth argument asks for a certain address, and any such request for a user view is
  // expected to give null.
  EXPECT_EQ(MmMapLockedPagesSpecifyCache(viewMdl, UserMode, MmCached, mKernel, FALSE, HighPagePriority), nullptr)
      << "a requested address is not served";
  IoFreeMdl(viewMdl);
}

TEST(UserPagesMapping, LockedUserPagesMappedAgainInTheSameProcessSitElsewhere) {
  AddressSpace& space = Process::current().addressSpace();
  auto* buffer = static_cast<BYTE*>(space.allocate(2 * PAGE_SIZE));
  ASSERT_NE(buffer, nullptr);
  // One page of bytes starting at offset 10 touches both pages of the buffer.
  PMDL mdl = IoAllocateMdl(buffer + 10, static_cast<ULONG>(PAGE_SIZE), FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
  auto* again = static_cast<BYTE*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, 0));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, buffer + 10);
  // A mapping starts on a page boundary, so the offset within the page carries over.
  EXPECT_EQ(BYTE_OFFSET(again), 10u);
  // The new view begins at buffer + 10, so buffer[20] and again[10] are the same byte.
  buffer[20] = 0x33;
  EXPECT_EQ(again[10], 0x33);
  // The mapping made for user mode is undone explicitly, before the pages are unlocked.
  MmUnmapLockedPages(again, mdl);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  EXPECT_TRUE(space.free(buffer));
}

struct ViewMisuse {
  const char* what;
  // Gets the view with its own MDL, and the block's MDL with its kernel address, so a case can mix
  // them up.
  std::function<void(BYTE* view, PMDL viewMdl, PMDL block, BYTE* kernel)> misuse;
  const char* message;
};

TEST_F(SharedBlock, MisusingAViewIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ViewMisuse cases[] = {
      {"unmapping with another MDL", [](BYTE* view, PMDL, PMDL block, BYTE*) { MmUnmapLockedPages(view, block); },
       "rule: unmapping a view with an MDL other than the one it was mapped from"},
      {"unmapping an address inside the view",
       [](BYTE* view, PMDL viewMdl, PMDL, BYTE*) { MmUnmapLockedPages(view + PAGE_SIZE, viewMdl); },
       "rule: unmapping an address that is no mapping of the MDL"},
      {"freeing the MDL of a view", [](BYTE*, PMDL viewMdl, PMDL, BYTE*) { IoFreeMdl(viewMdl); },
       "rule: IoFreeMdl while the MDL is still mapped into process [0-9]+"},
      {"freeing mapped pages",
       [](BYTE*, PMDL, PMDL block, BYTE* kernel) {
         // Removes the kernel mapping first, so that the client's view is what still holds the
         // pages. The case after it leaves the kernel mapping in place and gets the other message.
         MmUnmapLockedPages(kernel, block);
         MmFreePagesFromMdl(block);
       },
       "rule: freeing pages that are still mapped into a process or locked"},
      {"freeing pages mapped into system space", [](BYTE*, PMDL, PMDL block, BYTE*) { MmFreePagesFromMdl(block); },
       "rule: freeing pages that are still mapped into system space"},
  };
  for (const ViewMisuse& c : cases) {
    // The view is made inside the dying statement, so the fixture of the parent has no extra view
    // or MDL to release.
    EXPECT_DEATH(
        {
          PMDL viewMdl = nullptr;
          BYTE* view = mapForClient(&viewMdl);
          c.misuse(view, viewMdl, mBlock, mKernel);
        },
        c.message)
        << c.what;
  }
}

// The view is mapped inside the client, but the unmap call runs in the test's own process, so the
// two process numbers in the message belong to different processes.
TEST_F(SharedBlock, UnmappingAViewFromAnotherProcessIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto client = Process::create();
        PMDL viewMdl = nullptr;
        BYTE* view = nullptr;
        runIn(client, [&] { view = mapForClient(&viewMdl); });
        MmUnmapLockedPages(view, viewMdl);
      },
      "BUG CHECK 0x000000C4 DRIVER_VERIFIER_DETECTED_VIOLATION\n"
      "    rule: unmapping a view of process [0-9]+ in process [0-9]+; a view is unmapped in the process that owns it\n"
      "    service: MmUnmapLockedPages\n");
}

TEST_F(SharedBlock, AClientThatEndsWithAViewLosesItAndTheMdlIsFreedWithoutUnmapping) {
  auto client = Process::create();
  // Watches for the end of the process without keeping it alive.
  std::weak_ptr<Process> ended = client;
  PMDL viewMdl = nullptr;
  runIn(client, [&] { EXPECT_NE(mapForClient(&viewMdl), nullptr); });
  // Gives up the test's own reference, with the view still mapped.
  client.reset();
  // The client's thread may hold the last reference a little longer, and the process ends there.
  while (!ended.expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  nt::DriverScope scope(mDriver);
  // With its process the view has gone too, so this does not count as freeing a mapped MDL.
  // TearDown then finds no pool block left.
  IoFreeMdl(viewMdl);
}

}  // namespace
