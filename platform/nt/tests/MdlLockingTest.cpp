/*
 * Exercises the life of an MDL over a user buffer: allocate, probe and lock, map into system
 * space, unlock, free. Each fixture test works on a three-page buffer under a driver id of its
 * own, and TearDown then compares locked pages, physical frames and pool blocks with the state
 * before. The tests cover the fields of the MDL, access checks page by page, ranges that are
 * missing or foreign, kernel memory, and failed allocations. Steps taken out of order are run as
 * death tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "machine/AddressSpace.h"
#include "machine/PhysicalMemory.h"
#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/Mdl.h"
#include "nt/MemoryManager.h"
#include "nt/PoolAccounting.h"

namespace {

using machine::AddressSpace;
using machine::PhysicalMemory;
using Protection = AddressSpace::Protection;

constexpr SIZE_T kPage = PAGE_SIZE;

AddressSpace& userSpace() {
  return machine::Process::current().addressSpace();
}

// A driver's view of a user buffer of three pages in the test's process.
class MdlLocking : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the buffer is allocated, so the count leaves out the buffer's own frames.
    mFramesBefore = PhysicalMemory::instance().framesInUse();
    mBuffer = static_cast<BYTE*>(userSpace().allocate(3 * kPage));
    ASSERT_NE(mBuffer, nullptr);
  }
  void TearDown() override {
    // Null when a test has already freed the buffer itself.
    if (mBuffer != nullptr) {
      EXPECT_TRUE(userSpace().free(mBuffer));
    }
    EXPECT_EQ(userSpace().lockedPages(), 0u);
    // Holds only if the buffer is freed and its last lock is gone, since a lock keeps the frames
    // in use.
    EXPECT_EQ(PhysicalMemory::instance().framesInUse(), mFramesBefore);
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
  }

  // The pool checks go by this id, so MDLs count here when they are allocated inside a DriverScope
  // of mDriver.
  nt::DriverId mDriver = nt::registerDriver("mdl locking test", nullptr);
  BYTE* mBuffer = nullptr;
  std::size_t mFramesBefore = 0;
};

TEST_F(MdlLocking, AnMdlDescribesItsRangeAndCountsAsPoolOfItsDriver) {
  nt::DriverScope scope(mDriver);
  // The length is two pages, but from offset 100 the range runs 100 bytes into the third page. The
  // MDL therefore holds three frame numbers, and StartVa is rounded down to mBuffer.
  BYTE* start = mBuffer + 100;
  PMDL mdl = IoAllocateMdl(start, static_cast<ULONG>(2 * kPage), FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(mdl->StartVa, mBuffer);
  EXPECT_EQ(MmGetMdlByteOffset(mdl), 100u);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 2 * kPage);
  EXPECT_EQ(MmGetMdlVirtualAddress(mdl), start);
  EXPECT_EQ(mdl->Size, static_cast<CSHORT>(sizeof(MDL) + 3 * sizeof(PFN_NUMBER)));
  EXPECT_EQ(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 1u);
  // The pool charge is the header plus its frame array, the same figure as mdl->Size.
  EXPECT_EQ(nt::poolUsage(mDriver).bytes, static_cast<ULONG64>(mdl->Size));

  ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
  EXPECT_EQ(mdl->Process, &machine::Process::current());
  EXPECT_NE(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);
  EXPECT_NE(mdl->MdlFlags & MDL_WRITE_OPERATION, 0);
  EXPECT_EQ(userSpace().lockedPages(), 3u);
  for (int i = 0; i < 3; ++i) {
    // A frame number times the page size is the physical address of the page, so the array must
    // agree with what the buffer's own addresses translate to.
    EXPECT_EQ(static_cast<ULONG64>(MmGetMdlPfnArray(mdl)[i]) * PAGE_SIZE,
              static_cast<ULONG64>(MmGetPhysicalAddress(mBuffer + i * kPage).QuadPart));
  }
  MmUnlockPages(mdl);
  EXPECT_EQ(userSpace().lockedPages(), 0u);
  IoFreeMdl(mdl);
}

TEST_F(MdlLocking, LockAndMapAndUnlockLeaveNothingBehind) {
  // A baseline, as the system space may already have views of its own.
  const std::size_t systemViews = AddressSpace::system().viewCount();
  nt::DriverScope scope(mDriver);
  // The second round shows that the first left the buffer fit to be locked and mapped again.
  for (int round = 0; round < 2; ++round) {
    PMDL mdl = IoAllocateMdl(mBuffer, static_cast<ULONG>(3 * kPage), FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess), STATUS_SUCCESS);
    auto* kernel = static_cast<BYTE*>(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority));
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority), kernel) << "one system mapping per MDL";
    EXPECT_NE(kernel, mBuffer);
    EXPECT_EQ(AddressSpace::system().viewCount(), systemViews + 1);
    // No separate unmap is needed for the system mapping; unlocking takes it down, and the MDL can
    // then be freed.
    MmUnlockPages(mdl);
    EXPECT_EQ(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA, 0) << "unlocking removes the system mapping";
    IoFreeMdl(mdl);
  }
  EXPECT_EQ(AddressSpace::system().viewCount(), systemViews);
}

struct LockCase {
  const char* what;
  KPROCESSOR_MODE mode;
  LOCK_OPERATION operation;
  // Protection given to the middle page of the buffer, the second one that the MDL touches.
  Protection secondPage;
  NTSTATUS status;
};

TEST_F(MdlLocking, ProbeAndLockChecksEveryPageForTheAccess) {
  const LockCase cases[] = {
      {"user write, all writable", UserMode, IoWriteAccess, Protection::readWrite, STATUS_SUCCESS},
      {"user read of a read-only page", UserMode, IoReadAccess, Protection::readOnly, STATUS_SUCCESS},
      {"user write to a read-only page", UserMode, IoWriteAccess, Protection::readOnly, STATUS_ACCESS_VIOLATION},
      {"user modify of a read-only page", UserMode, IoModifyAccess, Protection::readOnly, STATUS_ACCESS_VIOLATION},
      {"user read of a page without access", UserMode, IoReadAccess, Protection::noAccess, STATUS_ACCESS_VIOLATION},
      {"kernel write to a user read-only page", KernelMode, IoWriteAccess, Protection::readOnly,
       STATUS_ACCESS_VIOLATION},
      {"kernel read of user pages", KernelMode, IoReadAccess, Protection::readOnly, STATUS_SUCCESS},
  };
  nt::DriverScope scope(mDriver);
  for (const LockCase& c : cases) {
    ASSERT_TRUE(userSpace().protect(mBuffer + kPage, kPage, c.secondPage));
    // Two bytes across a page boundary: the last of the first page and the first of the middle
    // one. The smallest range that needs two pages locked.
    PMDL mdl = IoAllocateMdl(mBuffer + kPage - 1, 2, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmProbeAndLockPages(mdl, c.mode, c.operation), c.status) << c.what;
    // The first page stays writable, so a refusal comes from the second. The count of 0 shows that
    // a failed lock keeps no page, not even the first.
    EXPECT_EQ(userSpace().lockedPages(), NT_SUCCESS(c.status) ? 2u : 0u) << c.what;
    if (NT_SUCCESS(c.status)) {
      MmUnlockPages(mdl);
    } else {
      EXPECT_EQ(mdl->MdlFlags & MDL_PAGES_LOCKED, 0) << c.what;
    }
    IoFreeMdl(mdl);
  }
}

TEST_F(MdlLocking, AVanishedOrForeignRangeIsAnAccessViolation) {
  nt::DriverScope scope(mDriver);
  // Takes away the third page while the first two stay usable, so a range can start on good memory
  // and end on none.
  ASSERT_TRUE(userSpace().decommit(mBuffer + 2 * kPage, kPage));
  // A local of the test stands for kernel memory: it does not belong to the user address space.
  ULONG kernelWord = 0;
  struct {
    const char* what;
    PVOID address;
    ULONG length;
  } const cases[] = {
      {"a vanished page", mBuffer + kPage, static_cast<ULONG>(2 * kPage)},
      {"beyond the region", mBuffer, static_cast<ULONG>(4 * kPage)},
      {"kernel memory in user mode", &kernelWord, sizeof kernelWord},
      {"the first page", reinterpret_cast<PVOID>(ULONG_PTR{1}), 8},
  };
  for (const auto& c : cases) {
    // Allocation succeeds for these ranges because it does not judge the address; the refusal
    // comes from the probe.
    PMDL mdl = IoAllocateMdl(c.address, c.length, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), STATUS_ACCESS_VIOLATION) << c.what;
    IoFreeMdl(mdl);
  }
}

TEST_F(MdlLocking, TheLockKeepsThePagesWhenTheUserRangeVanishes) {
  nt::DriverScope scope(mDriver);
  PMDL mdl = IoAllocateMdl(mBuffer, static_cast<ULONG>(3 * kPage), FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
  auto* kernel = static_cast<char*>(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority));
  ASSERT_NE(kernel, nullptr);
  {
    // The copy plays the client's part, so it runs under the kernel's id instead of the driver's.
    nt::DriverScope client(nt::DriverId::kernel);
    std::memcpy(mBuffer + kPage, "client data", 12);
  }

  ASSERT_TRUE(userSpace().free(mBuffer));
  // Keeps TearDown from freeing the buffer a second time.
  mBuffer = nullptr;
  EXPECT_STREQ(kernel + kPage, "client data") << "the kernel view still shows the locked frames";
  std::memcpy(kernel + 2 * kPage, "still writable", 15);
  // The address range is gone, yet its three frames stay in use because the MDL still locks them.
  // The unlock below lets them go, which TearDown checks.
  EXPECT_EQ(PhysicalMemory::instance().framesInUse(), mFramesBefore + 3);

  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

TEST_F(MdlLocking, KernelMemoryOutsideTheMachinesFramesIsLockedInPlace) {
  nt::DriverScope scope(mDriver);
  // Static storage of the test program, not memory handed out by an address space of the machine.
  static BYTE extension[3000];
  PMDL mdl = IoAllocateMdl(extension, sizeof extension, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  ASSERT_EQ(MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess), STATUS_SUCCESS);
  EXPECT_NE(mdl->MdlFlags & MDL_HOST_MEMORY, 0);
  // No process owns these pages, and the system address is simply the array's own address.
  EXPECT_EQ(mdl->Process, nullptr);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), extension);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

TEST_F(MdlLocking, IoAllocateMdlRefusesEmptyAndOversizedRangesAndFollowsPoolFailures) {
  nt::DriverScope scope(mDriver);
  EXPECT_EQ(IoAllocateMdl(mBuffer, 0, FALSE, FALSE, nullptr), nullptr);
  // With 4 KB pages this length covers at least 524,288 pages, and so many frame numbers could not
  // be counted in the CSHORT Size field.
  EXPECT_EQ(IoAllocateMdl(mBuffer, 0x7FFFFFFF, FALSE, FALSE, nullptr), nullptr);
  // Arms a single failure: the next allocation uses it up and the one after succeeds.
  nt::failNextPoolAllocations(1);
  EXPECT_EQ(IoAllocateMdl(mBuffer, 4, FALSE, FALSE, nullptr), nullptr);
  PMDL mdl = IoAllocateMdl(mBuffer, 4, FALSE, FALSE, nullptr);
  EXPECT_NE(mdl, nullptr);
  IoFreeMdl(mdl);
}

// Each case breaks one rule of the MDL's life; the message names it.
struct MisuseCase {
  const char* what;
  // Receives a fresh MDL over the first 16 bytes of the buffer, not yet locked.
  std::function<void(PMDL)> misuse;
  const char* message;
};

TEST_F(MdlLocking, MisusingAnMdlIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MisuseCase cases[] = {
      {"locking twice",
       [](PMDL mdl) {
         (void)MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
         (void)MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
       },
       "rule: locking an MDL that already describes locked, built or allocated pages"},
      {"unlocking what is not locked", [](PMDL mdl) { MmUnlockPages(mdl); },
       "rule: unlocking an MDL whose pages are not locked"},
      {"freeing while locked",
       [](PMDL mdl) {
         (void)MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
         // The lock above is still held here, and that is the rule being broken.
         IoFreeMdl(mdl);
       },
       "rule: freeing an MDL whose pages are locked"},
      {"freeing a null MDL", [](PMDL) { IoFreeMdl(nullptr); }, "rule: freeing a null MDL"},
      {"user pages at dispatch level",
       [](PMDL mdl) {
         // The old level is not restored, as the process is expected to die in the call that
         // follows.
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         (void)MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
       },
       "IRQL_NOT_LESS_OR_EQUAL"},
      {"mapping what is not locked", [](PMDL mdl) { MmGetSystemAddressForMdlSafe(mdl, HighPagePriority); },
       "rule: mapping an MDL whose pages are neither locked, built nor allocated"},
  };
  for (const MisuseCase& c : cases) {
    // The MDL is allocated inside the dying statement, so it exists in the child process and the
    // parent's pool count stays at zero.
    EXPECT_DEATH(
        {
          nt::DriverScope scope(mDriver);
          c.misuse(IoAllocateMdl(mBuffer, 16, FALSE, FALSE, nullptr));
        },
        c.message)
        << c.what;
  }
}

}  // namespace
