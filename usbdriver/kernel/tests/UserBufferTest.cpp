/*
 * Exercises UserBuffer's whole life: locking a client block's pages, mapping them into system
 * space, handing the address to users and taking the mapping down again. The tests map through
 * lockAndMapInClient, because the range is meaningful only in the client's address space, and then
 * call acquire, release and unlock from the test's thread or a second one. Locked pages, system
 * views and pool blocks are the shared evidence: the fixture compares them after the test body,
 * and several tests also check them midway. The drain tests add a user that still holds the buffer
 * when unlock is called.
 */
#include "kernel/UserBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "machine/AddressSpace.h"
#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/MappingFaults.h"
#include "nt/MemoryManager.h"
#include "nt/PoolAccounting.h"
#include "testing/MachineThreads.h"

namespace {

using machine::AddressSpace;
using machine::Clock;
using machine::kTicksPerMillisecond;
using testkit::runIn;
using Protection = AddressSpace::Protection;

// The stream file's client block: an AudioSM and the client trailer.
constexpr ULONG kBlockBytes = 1579296;
// Rounds up to whole pages: with 4096-byte pages the block fills 385 pages and 2336 bytes of
// another, so 386 pages get locked.
constexpr std::size_t kBlockPages = (kBlockBytes + PAGE_SIZE - 1) / PAGE_SIZE;

// A client process with its block, and the driver whose pool and locks the buffer uses; nothing may stay behind.
class UserBufferTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  UserBufferTest() {
    mBlock = static_cast<BYTE*>(mClient->addressSpace().allocate(kBlockBytes));
    EXPECT_NE(mBlock, nullptr);
  }

  // Runs after the test body has returned, so a UserBuffer local to the body is already destroyed
  // and whatever its destructor left behind shows up here.
  void TearDown() override {
    EXPECT_EQ(mClient->addressSpace().lockedPages(), 0u);
    EXPECT_EQ(AddressSpace::system().viewCount(), mSystemViews);
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
  }

  // lockAndMap in a thread of the client, as the attach request runs.
  PVOID lockAndMapInClient(UserBuffer& buffer, PVOID address, ULONG length, NTSTATUS* status = nullptr) {
    // The lambda writes this local by reference, and the return below reads it once runIn is back.
    PVOID mapped = nullptr;
    runIn(*mClient, [&] {
      nt::DriverScope scope(mDriver);
      mapped = buffer.lockAndMap(address, length, alignof(std::uint32_t), status);
    });
    return mapped;
  }

  // Members are initialised in declaration order: mScope needs the id registered here, and
  // mSystemViews must be read before a test maps anything, as it is the baseline for the view
  // counts.
  nt::DriverId mDriver = nt::registerDriver("user buffer test", nullptr);
  nt::DriverScope mScope{mDriver};
  std::shared_ptr<machine::Process> mClient = machine::Process::create();
  const std::size_t mSystemViews = AddressSpace::system().viewCount();
  BYTE* mBlock = nullptr;
};

TEST_F(UserBufferTest, LocksAndMapsTheClientBlockIntoSystemSpace) {
  UserBuffer buffer;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto* kernel = static_cast<BYTE*>(lockAndMapInClient(buffer, mBlock, kBlockBytes, &status));
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_NE(kernel, mBlock) << "the system view lies at another address";
  EXPECT_EQ(mClient->addressSpace().lockedPages(), kBlockPages);
  EXPECT_EQ(AddressSpace::system().viewCount(), mSystemViews + 1);

  // Writes pass in both directions, at the first and the last six bytes, so the view is shown to
  // share the client's pages over the full length and not to be a copy.
  std::memcpy(kernel, "kernel", 6);
  {
    nt::DriverScope client(nt::DriverId::kernel);
    std::memcpy(mBlock + kBlockBytes - 6, "client", 6);
    EXPECT_EQ(std::memcmp(mBlock, "kernel", 6), 0);
  }
  EXPECT_EQ(std::memcmp(kernel + kBlockBytes - 6, "client", 6), 0);

  // Two acquires nest and give the same address; the buffer stays mapped after both are released.
  EXPECT_EQ(buffer.acquire(), kernel);
  EXPECT_EQ(buffer.acquire(), kernel);
  buffer.release();
  buffer.release();
  buffer.release();  // one too many: the mapping keeps its own hold
  EXPECT_EQ(buffer.acquire(), kernel);
  buffer.release();

  buffer.unlock();
  EXPECT_EQ(buffer.acquire(), nullptr);
  EXPECT_EQ(mClient->addressSpace().lockedPages(), 0u);
  buffer.unlock();  // nothing left to do
}

// Release and unlock must do nothing without a mapping; the last acquire shows that the unmatched
// release did not make the buffer look mapped.
TEST_F(UserBufferTest, ANeverMappedBufferHandsOutNothing) {
  UserBuffer buffer;
  EXPECT_EQ(buffer.acquire(), nullptr);
  buffer.release();
  buffer.unlock();
  EXPECT_EQ(buffer.acquire(), nullptr);
}

TEST_F(UserBufferTest, ABadOrVanishedClientRangeGivesNullAndLeavesNothingLocked) {
  auto other = machine::Process::create();
  BYTE* foreign = static_cast<BYTE*>(other->addressSpace().allocate(PAGE_SIZE));
  ASSERT_NE(foreign, nullptr);
  // Only the second page is read-only, and below only the middle page is decommitted, so the range
  // starts out valid and fails further in. The zero locked pages checked later prove that no
  // earlier page stays locked.
  BYTE* readOnly = static_cast<BYTE*>(mClient->addressSpace().allocate(2 * PAGE_SIZE));
  ASSERT_TRUE(mClient->addressSpace().protect(readOnly + PAGE_SIZE, PAGE_SIZE, Protection::readOnly));
  BYTE* vanished = static_cast<BYTE*>(mClient->addressSpace().allocate(3 * PAGE_SIZE));
  ASSERT_TRUE(mClient->addressSpace().decommit(vanished + PAGE_SIZE, PAGE_SIZE));
  BYTE* freed = static_cast<BYTE*>(mClient->addressSpace().allocate(PAGE_SIZE));
  ASSERT_TRUE(mClient->addressSpace().free(freed));
  static BYTE kernelMemory[64];

  // failPool and failMappings give how many of the next pool allocations or mappings are to fail.
  // The last two cases use a valid range, so that only the injected failure can refuse it.
  struct {
    const char* what;
    PVOID address;
    ULONG length;
    ULONG failPool;
    ULONG failMappings;
    NTSTATUS status;
  } const cases[] = {
      {"null address", nullptr, kBlockBytes, 0, 0, STATUS_INVALID_PARAMETER},
      {"an address off its alignment", mBlock + 2, 16, 0, 0, STATUS_DATATYPE_MISALIGNMENT},
      {"a read-only page", readOnly, 2 * PAGE_SIZE, 0, 0, STATUS_ACCESS_VIOLATION},
      {"a vanished page", vanished, 3 * PAGE_SIZE, 0, 0, STATUS_ACCESS_VIOLATION},
      {"a freed region", freed, 16, 0, 0, STATUS_ACCESS_VIOLATION},
      {"beyond the block", mBlock, kBlockBytes + 2 * PAGE_SIZE, 0, 0, STATUS_ACCESS_VIOLATION},
      {"kernel memory", kernelMemory, sizeof kernelMemory, 0, 0, STATUS_ACCESS_VIOLATION},
      {"another process's memory", foreign, 16, 0, 0, STATUS_ACCESS_VIOLATION},
      {"no length", mBlock, 0, 0, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"no pool for the descriptor", mBlock, kBlockBytes, 1, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"no system mapping", mBlock, kBlockBytes, 0, 1, STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const auto& c : cases) {
    UserBuffer buffer;
    // Starts as success so that a refusal which forgot to store its status would be noticed.
    NTSTATUS status = STATUS_SUCCESS;
    nt::failNextPoolAllocations(c.failPool);
    nt::failNextMappings(c.failMappings);
    EXPECT_EQ(lockAndMapInClient(buffer, c.address, c.length, &status), nullptr) << c.what;
    // Disarms both injections, so a failure that a case did not use up cannot hit the next one.
    nt::failNextPoolAllocations(0);
    nt::failNextMappings(0);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(buffer.acquire(), nullptr) << c.what;
    EXPECT_EQ(mClient->addressSpace().lockedPages(), 0u) << c.what;
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << c.what;
    EXPECT_EQ(AddressSpace::system().viewCount(), mSystemViews) << c.what;
  }
}

TEST_F(UserBufferTest, AMappedBufferIsNotMappedAgain) {
  UserBuffer buffer;
  PVOID kernel = lockAndMapInClient(buffer, mBlock, kBlockBytes);
  ASSERT_NE(kernel, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  // The second request asks for one page only, so the page count checked below, still the full
  // kBlockPages, shows that the first mapping was neither replaced nor added to.
  EXPECT_EQ(lockAndMapInClient(buffer, mBlock, PAGE_SIZE, &status), nullptr);
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(buffer.acquire(), kernel);
  buffer.release();
  EXPECT_EQ(mClient->addressSpace().lockedPages(), kBlockPages);
  buffer.unlock();
}

TEST_F(UserBufferTest, TheLockedBlockOutlivesTheClientsRegion) {
  UserBuffer buffer;
  auto* kernel = static_cast<BYTE*>(lockAndMapInClient(buffer, mBlock, kBlockBytes));
  ASSERT_NE(kernel, nullptr);
  {
    nt::DriverScope client(nt::DriverId::kernel);
    // Five bytes include the terminating zero, which the string comparison after the free relies
    // on.
    std::memcpy(mBlock, "kept", 5);
  }
  // Frees the region while its pages are locked: the contents must stay readable and writable
  // through the system view up to the last byte.
  ASSERT_TRUE(mClient->addressSpace().free(mBlock));
  auto* used = static_cast<BYTE*>(buffer.acquire());
  ASSERT_EQ(used, kernel);
  EXPECT_STREQ(reinterpret_cast<const char*>(used), "kept");
  used[kBlockBytes - 1] = 1;
  buffer.release();
  buffer.unlock();
}

TEST_F(UserBufferTest, TheDestructorUnlocksAMappedBuffer) {
  {
    UserBuffer buffer;
    ASSERT_NE(lockAndMapInClient(buffer, mBlock, kBlockBytes), nullptr);
  }
  EXPECT_EQ(mClient->addressSpace().lockedPages(), 0u);
}

// Virtual time: a user holds the buffer for 10 ms while unlock runs.
class UserBufferDrainTest : public UserBufferTest {
 protected:
  // Belongs to the fixture, so the clock is virtual for the test body and TearDown alike, and the
  // elapsed time can be compared exactly.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

// The user acquires, signals held and sleeps 10 ms; meanwhile unlock blocks on that hold. On
// waking, the user's second acquire must give null, and its release lets unlock return at start +
// 10 ms.
TEST_F(UserBufferDrainTest, UnlockWaitsForTheLastUserAndHandsOutNothingMeanwhile) {
  UserBuffer buffer;
  // Mapped and unlocked once with no user, then again with a user inside.
  ASSERT_NE(lockAndMapInClient(buffer, mBlock, kBlockBytes), nullptr);
  const machine::Ticks firstUnlock = Clock::now();
  buffer.unlock();
  EXPECT_EQ(Clock::now(), firstUnlock) << "nothing to wait for";

  PVOID kernel = lockAndMapInClient(buffer, mBlock, kBlockBytes);
  ASSERT_NE(kernel, nullptr);
  auto held = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  std::atomic<PVOID> firstUse{nullptr};
  // Starts at a non-null marker, so the null checked at the end can only come from the user's
  // second acquire.
  std::atomic<PVOID> useWhileUnlocking{reinterpret_cast<PVOID>(1)};
  std::atomic<machine::Ticks> releasedAt{0};
  auto user = machine::Thread::start(machine::Process::defaultProcess(), [&] {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    firstUse = buffer.acquire();
    // The IRQL goes down before the sleep because a thread must not block at DISPATCH_LEVEL; the
    // hold on the buffer is not tied to the IRQL and lasts until release.
    KeLowerIrql(old);
    held->set();
    // Virtual time moves only once the unlocking thread is blocked in its wait.
    machine::sleepUntil(Clock::deadlineAfter(10 * kTicksPerMillisecond));
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    useWhileUnlocking = buffer.acquire();
    // Taken before the release, since unlock may return as soon as the last user lets go.
    releasedAt = Clock::now();
    buffer.release();
    KeLowerIrql(old);
    return 0u;
  });
  ASSERT_TRUE(user);
  // Unlock may start only once the user is inside; otherwise it would find nothing to wait for.
  ASSERT_EQ(machine::wait(*held, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
  ASSERT_EQ(firstUse.load(), kernel);

  const machine::Ticks start = Clock::now();
  buffer.unlock();
  EXPECT_EQ(Clock::now() - start, 10 * kTicksPerMillisecond) << "unlock returned only after the release";
  EXPECT_EQ(releasedAt.load(), Clock::now());
  EXPECT_EQ(useWhileUnlocking.load(), nullptr);
  EXPECT_EQ(buffer.acquire(), nullptr);
  EXPECT_EQ(mClient->addressSpace().lockedPages(), 0u);
  // The thread uses this function's locals by reference, so it has to end before they go out of
  // scope.
  ASSERT_EQ(machine::wait(*user, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

// At DISPATCH_LEVEL unlock cannot block for the remaining user, so it returns with the pages still
// locked but already refuses new users. The second unlock, after the release and at the lowered
// IRQL, completes the removal.
TEST_F(UserBufferTest, AnUnlockThatCannotWaitLeavesTheBufferClosingUntilAPassiveUnlock) {
  UserBuffer buffer;
  ASSERT_NE(lockAndMapInClient(buffer, mBlock, kBlockBytes), nullptr);
  ASSERT_NE(buffer.acquire(), nullptr);
  // Emptied first because the whole log text is compared below; the level 2 in it is
  // DISPATCH_LEVEL.
  machine::LogSink::instance().clear();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  buffer.unlock();
  EXPECT_EQ(buffer.acquire(), nullptr);
  KeLowerIrql(old);
  EXPECT_EQ(machine::LogSink::instance().text(), "KeWaitForEvent - invalid IRQ Level 2 / timeout -1 /ID 18");
  EXPECT_EQ(mClient->addressSpace().lockedPages(), kBlockPages) << "the user still holds the mapping";
  // Must come before the unlock: this same thread is the last user, so a wait at the lowered IRQL
  // would never end.
  buffer.release();
  buffer.unlock();
  EXPECT_EQ(mClient->addressSpace().lockedPages(), 0u);
}

}  // namespace
