/*
 * Exercises guarded access to a private address space: allocation, protection by page, decommit,
 * views and page locks. The fixture notes the global frame count before each test, so framesAdded
 * reports only what the test holds, and teardown requires that no page stays locked. Copies report
 * failure through their result instead of faulting, even while another thread changes the pages.
 * The last two tests turn to the frame allocator itself and to a process that ends with a page
 * still locked.
 */
#include "machine/AddressSpace.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "machine/PhysicalMemory.h"
#include "machine/Process.h"

namespace {

using machine::AddressSpace;
using machine::FrameNumber;
using machine::PhysicalMemory;
using Access = AddressSpace::Access;
using Protection = AddressSpace::Protection;

constexpr std::size_t kPage = PhysicalMemory::kPageSize;

std::byte* at(void* base, std::size_t offset) {
  return static_cast<std::byte*>(base) + offset;
}

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { mFramesBefore = PhysicalMemory::instance().framesInUse(); }
  // Runs after a test that an ASSERT ended early, too. Clearing the observer then matters because
  // it may hold references to locals of the test body.
  void TearDown() override {
    EXPECT_EQ(mSpace.lockedPages(), 0u);
    mSpace.setObserver({});
  }
  // The subtraction is unsigned: with fewer frames in use than at the start it wraps to a huge
  // number, which fails the equality checks.
  std::size_t framesAdded() const { return PhysicalMemory::instance().framesInUse() - mFramesBefore; }

  AddressSpace mSpace{"test space"};
  std::size_t mFramesBefore = 0;
};

TEST_F(AddressSpaceTest, AnAllocationIsZeroFilledWholePagesUntilFreed) {
  void* base = mSpace.allocate(kPage + 1);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % kPage, 0u);
  // One byte more than a page rounds up to two whole pages, each with its own frame.
  EXPECT_EQ(framesAdded(), 2u);
  std::array<std::byte, 2 * kPage> copy{};
  // With a non-zero filling first, the zeros found below must have come from the copy.
  copy.fill(std::byte{0x5A});
  ASSERT_TRUE(mSpace.copyFrom(copy.data(), base, copy.size()));
  EXPECT_EQ(copy[0], std::byte{0});
  EXPECT_EQ(copy[2 * kPage - 1], std::byte{0});
  EXPECT_FALSE(mSpace.isAccessible(base, 2 * kPage + 1, Access::read)) << "the guard page after the region";

  EXPECT_FALSE(mSpace.free(at(base, kPage))) << "only the base frees a region";
  EXPECT_TRUE(mSpace.free(base));
  EXPECT_FALSE(mSpace.free(base));
  EXPECT_FALSE(mSpace.isAccessible(base, 1, Access::read));
  EXPECT_EQ(framesAdded(), 0u);
  EXPECT_EQ(mSpace.allocate(0), nullptr);
}

// readable and writable are the results expected of a copy that reaches into the protected page.
struct ProtectionCase {
  Protection protection;
  bool readable;
  bool writable;
};

TEST_F(AddressSpaceTest, GuardedCopiesFollowTheProtectionOfEveryPage) {
  const ProtectionCase cases[] = {
      {Protection::readWrite, true, true},
      {Protection::readOnly, true, false},
      {Protection::noAccess, false, false},
  };
  for (const ProtectionCase& c : cases) {
    void* base = mSpace.allocate(2 * kPage);
    ASSERT_NE(base, nullptr);
    // One byte is enough to change the whole second page; the first stays read-write.
    ASSERT_TRUE(mSpace.protect(at(base, kPage), 1, c.protection));
    const std::uint32_t pattern = 0x12345678;
    std::uint32_t value = 0xFFFFFFFF;
    // Four bytes from two before the boundary put two in each page. The first page allows
    // everything, so the protection of the second alone decides the result.
    void* straddling = at(base, kPage - 2);
    EXPECT_EQ(mSpace.copyFrom(&value, straddling, sizeof value), c.readable);
    EXPECT_EQ(value, c.readable ? 0u : 0xFFFFFFFF) << "a failed copy copies nothing";
    EXPECT_EQ(mSpace.copyTo(straddling, &pattern, sizeof pattern), c.writable);
    if (!c.writable) {
      // Reads the last four bytes of the first page, which is still readable. A write that stopped
      // at the boundary would have left pattern bytes in the last two of them.
      ASSERT_TRUE(mSpace.copyFrom(&value, at(base, kPage - 4), sizeof value));
      EXPECT_EQ(value, 0u) << "a failed write leaves the first page as it was";
    }
    EXPECT_TRUE(mSpace.copyTo(base, &pattern, sizeof pattern)) << "the first page keeps its protection";
    EXPECT_TRUE(mSpace.free(base));
  }
}

TEST_F(AddressSpaceTest, RangesOutsideTheSpaceOrWrappingAreNotAccessible) {
  void* base = mSpace.allocate(kPage);
  ASSERT_NE(base, nullptr);
  std::uint32_t local = 0;
  std::uint32_t value = 0;
  EXPECT_FALSE(mSpace.copyFrom(&value, &local, sizeof value)) << "host memory is no user memory";
  EXPECT_FALSE(mSpace.copyFrom(&value, nullptr, sizeof value));
  // The start is the second-highest address, so adding 4 wraps round to 2. A check that only
  // compared the end with a limit would let this range pass.
  EXPECT_FALSE(mSpace.isAccessible(reinterpret_cast<void*>(~std::uintptr_t{0} - 1), 4, Access::read));
  // Here base plus the size wraps to base - 1, an end below the start.
  EXPECT_FALSE(mSpace.isAccessible(base, SIZE_MAX, Access::read));
  EXPECT_TRUE(mSpace.isAccessible(nullptr, 0, Access::write)) << "no bytes, nothing to fault";
  // One shared byte counts as overlap: the range takes the last byte of the page and runs 99 bytes
  // beyond it.
  EXPECT_TRUE(mSpace.overlaps(at(base, kPage - 1), 100));
  EXPECT_FALSE(mSpace.overlaps(&local, sizeof local));
  EXPECT_FALSE(AddressSpace::system().overlaps(base, kPage)) << "spaces share no address";
  EXPECT_TRUE(mSpace.free(base));
}

TEST_F(AddressSpaceTest, ADecommittedPageVanishesAndGivesItsFrameBack) {
  void* base = mSpace.allocate(3 * kPage);
  ASSERT_NE(base, nullptr);
  // A single byte at offset 10 of the second page takes away that whole page, so two of the three
  // frames remain.
  ASSERT_TRUE(mSpace.decommit(at(base, kPage + 10), 1));
  EXPECT_EQ(framesAdded(), 2u);
  std::uint8_t value = 0;
  EXPECT_FALSE(mSpace.copyFrom(&value, at(base, kPage), 1));
  // The first of the two bytes is still there and the second is not; one missing byte fails the
  // whole copy.
  EXPECT_FALSE(mSpace.copyFrom(&value, at(base, kPage - 1), 2));
  EXPECT_TRUE(mSpace.copyFrom(&value, at(base, 2 * kPage), 1));
  EXPECT_FALSE(mSpace.protect(base, 2 * kPage, Protection::readOnly)) << "a page that is gone has no protection";
  // Starts at the third and last page and asks for two, so it runs one page past the region.
  EXPECT_FALSE(mSpace.decommit(at(base, 2 * kPage), 2 * kPage)) << "a range beyond the region";
  // A region with a hole is still freed as one, giving back the two frames it had left.
  EXPECT_TRUE(mSpace.free(base));
  EXPECT_EQ(framesAdded(), 0u);
}

TEST_F(AddressSpaceTest, AViewShowsTheSameFramesAtAnotherAddress) {
  void* base = mSpace.allocate(2 * kPage);
  ASSERT_NE(base, nullptr);
  std::array<FrameNumber, 2> frames{};
  // A page's length from offset 100 ends 100 bytes into the second page, so two pages are locked
  // and frames needs room for two numbers.
  ASSERT_TRUE(mSpace.lockPages(at(base, 100), kPage, Access::write, frames.data()));
  EXPECT_EQ(mSpace.lockedPages(), 2u);

  void* view = AddressSpace::system().mapView(frames, Protection::readWrite);
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view, base);
  // Written through the view and read back through the allocation: offset 200 lies in the first
  // frame at both addresses. The seven bytes include the terminating zero.
  std::memcpy(at(view, 200), "kernel", 7);
  char seen[7] = {};
  ASSERT_TRUE(mSpace.copyFrom(seen, at(base, 200), sizeof seen));
  EXPECT_STREQ(seen, "kernel");
  EXPECT_FALSE(mSpace.isAccessible(view, 1, Access::read)) << "the kernel's view is no address of this space";
  EXPECT_FALSE(AddressSpace::system().free(view)) << "a view is unmapped, not freed";

  // The frames have three holders here: the allocation, the view and the lock. Freeing the region
  // drops only the first, so the data stays readable through the view, and the frames go back once
  // the other two are gone.
  ASSERT_TRUE(mSpace.free(base));
  EXPECT_EQ(framesAdded(), 2u) << "the lock and the view keep the frames";
  EXPECT_STREQ(reinterpret_cast<const char*>(at(view, 200)), "kernel");
  EXPECT_TRUE(AddressSpace::system().unmapView(view));
  EXPECT_FALSE(AddressSpace::system().unmapView(view));
  // Unlocking goes by frame number and not by address, so it works although the region is already
  // freed.
  mSpace.unlockPages(frames);
  EXPECT_EQ(framesAdded(), 0u);
}

// A view keeps at most the access it was mapped with; lowering it and raising it back again is allowed.
TEST_F(AddressSpaceTest, AViewsProtectionCannotBeRaisedAboveItsMapping) {
  void* base = mSpace.allocate(kPage);
  ASSERT_NE(base, nullptr);
  std::array<FrameNumber, 1> frames{};
  // No unlock follows and teardown expects no locked page: translate reports the frame without
  // locking it.
  ASSERT_TRUE(mSpace.translate(base, kPage, frames.data()));
  struct Case {
    Protection mapped;
    Protection asked;
    bool granted;
  };
  const Case cases[] = {
      {Protection::readOnly, Protection::readWrite, false}, {Protection::readOnly, Protection::noAccess, true},
      {Protection::readOnly, Protection::readOnly, true},   {Protection::noAccess, Protection::readOnly, false},
      {Protection::noAccess, Protection::readWrite, false}, {Protection::readWrite, Protection::readOnly, true},
  };
  for (const Case& c : cases) {
    void* view = mSpace.mapView(frames, c.mapped);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(mSpace.protect(view, kPage, c.asked), c.granted)
        << static_cast<int>(c.mapped) << " -> " << static_cast<int>(c.asked);
    // Whatever was asked and granted, a view can be writable only when it was mapped read-write.
    EXPECT_FALSE(mSpace.isAccessible(view, 1, Access::write) && c.mapped != Protection::readWrite);
    // For readOnly lowered to noAccess, this raises the view again to readOnly, which its mapping
    // permits.
    if (c.granted && c.asked != Protection::readWrite) {
      EXPECT_TRUE(mSpace.protect(view, kPage, c.mapped)) << "back to the view's own protection";
    }
    EXPECT_TRUE(mSpace.unmapView(view));
  }
  EXPECT_TRUE(mSpace.protect(base, kPage, Protection::noAccess));
  EXPECT_TRUE(mSpace.protect(base, kPage, Protection::readWrite)) << "an allocation's own pages may be raised";
  EXPECT_TRUE(mSpace.free(base));
}

TEST_F(AddressSpaceTest, LockingAPageThatDoesNotAllowTheAccessLocksNothing) {
  void* base = mSpace.allocate(2 * kPage);
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(mSpace.protect(at(base, kPage), kPage, Protection::readOnly));
  std::array<FrameNumber, 2> frames{};
  // The first page alone would allow the write. A lock count of zero afterwards shows that it was
  // not left locked when the second page refused.
  EXPECT_FALSE(mSpace.lockPages(base, 2 * kPage, Access::write, frames.data()));
  EXPECT_EQ(mSpace.lockedPages(), 0u);
  ASSERT_TRUE(mSpace.lockPages(base, 2 * kPage, Access::read, frames.data()));
  // One reference belongs to the allocation and one to the lock; unlocking takes the count back to
  // 1.
  EXPECT_EQ(PhysicalMemory::instance().references(frames[1]), 2u);
  mSpace.unlockPages(frames);
  EXPECT_EQ(PhysicalMemory::instance().references(frames[1]), 1u);
  EXPECT_TRUE(mSpace.free(base));
}

TEST_F(AddressSpaceTest, TheObserverRunsBeforeEachGuardedCopy) {
  auto* base = static_cast<std::uint32_t*>(mSpace.allocate(kPage));
  ASSERT_NE(base, nullptr);
  int copies = 0;
  // Plays another thread that changes the memory between two reads: it stores 1 before the first
  // copy and 0xBAD before the second. It writes through the plain pointer, so it starts no further
  // guarded copy.
  mSpace.setObserver([&](const void* address, std::size_t bytes, Access access) {
    EXPECT_EQ(address, base);
    EXPECT_EQ(bytes, sizeof(std::uint32_t));
    EXPECT_EQ(access, Access::read);
    *base = ++copies == 2 ? 0xBAD : 1;
  });
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  ASSERT_TRUE(mSpace.copyFrom(&first, base, sizeof first));
  ASSERT_TRUE(mSpace.copyFrom(&second, base, sizeof second));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 0xBADu) << "the memory changed between the two reads";
  mSpace.setObserver({});
  EXPECT_TRUE(mSpace.free(base));
}

TEST_F(AddressSpaceTest, AGuardedCopyNeverFaultsWhileAnotherThreadTakesThePageAway) {
  constexpr std::size_t kPages = 32;
  auto* base = static_cast<std::byte*>(mSpace.allocate(kPages * kPage));
  ASSERT_NE(base, nullptr);
  std::byte* last = base + (kPages - 1) * kPage;
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    // Even passes remove all access and odd ones restore it. The last pass, i = 1999, is odd, so
    // the page is read-write when decommit takes it away for good.
    for (int i = 0; i < 2000; ++i) {
      mSpace.protect(last, kPage, i % 2 == 0 ? Protection::noAccess : Protection::readWrite);
    }
    mSpace.decommit(last, kPage);
    stop = true;
  });
  std::vector<std::byte> copy(kPages * kPage);
  // Either result is right here, depending on where the toggler stands, so none is checked; the
  // test is that no copy faults. The flag is set after the decommit, so the copies can overlap
  // that step too.
  while (!stop) {
    mSpace.copyFrom(copy.data(), base, copy.size());
    mSpace.copyTo(base, copy.data(), copy.size());
  }
  toggler.join();
  // With the last page gone the full range must fail, while the range one page shorter must still
  // succeed.
  EXPECT_FALSE(mSpace.copyFrom(copy.data(), base, copy.size()));
  EXPECT_TRUE(mSpace.copyFrom(copy.data(), base, copy.size() - kPage));
  EXPECT_TRUE(mSpace.free(base));
}

TEST(PhysicalMemory, ContiguousAllocationsAndTheLimit) {
  PhysicalMemory& memory = PhysicalMemory::instance();
  const std::size_t before = memory.framesInUse();
  std::vector<FrameNumber> run = memory.allocate(8, 0, 0xFFFFF, true);
  ASSERT_EQ(run.size(), 8u);
  for (std::size_t i = 1; i < run.size(); ++i) {
    EXPECT_EQ(run[i], run[0] + i);
  }
  EXPECT_TRUE(memory.allocate(1, 0, PhysicalMemory::kFirstFrame - 1, false).empty()) << "no memory below 1 MiB";

  // Leaves room for exactly three more frames. Asking allocate for four gives none at all, while
  // allocateUpTo hands out the three that fit and then nothing.
  memory.setLimit(memory.framesInUse() + 3);
  EXPECT_TRUE(memory.allocate(4, 0, PhysicalMemory::kLastFrame, false).empty());
  std::vector<FrameNumber> some = memory.allocateUpTo(4, 0, PhysicalMemory::kLastFrame);
  EXPECT_EQ(some.size(), 3u);
  EXPECT_TRUE(memory.allocateUpTo(1, 0, PhysicalMemory::kLastFrame).empty());
  // The allocator is shared by the whole test program, so the tight limit must not outlast this
  // test.
  memory.setLimit(PhysicalMemory::kFrameCount);
  memory.release(some);
  memory.release(run);
  EXPECT_EQ(memory.framesInUse(), before);
}

TEST(AddressSpaceDeathTest, AProcessThatEndsWithLockedPagesStopsTheMachine) {
  // The threadsafe style runs the statement in a newly started copy of the test program, where
  // threads of this process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process is dropped by its only visible owner while the page is still locked, and the
  // message must count that page.
  EXPECT_DEATH(
      {
        auto process = machine::Process::create();
        void* base = process->addressSpace().allocate(kPage);
        FrameNumber frame = 0;
        process->addressSpace().lockPages(base, 1, Access::read, &frame);
        process.reset();
      },
      "machine: process [0-9]+ ends with 1 locked page\\(s\\)");
}

}  // namespace
