/*
 * Checks the probes and guarded copies on pages of a machine process. The UserPages fixture lays
 * out neighbouring pages with different protection, so its tests can let one access run from a
 * permitted page into a forbidden one. The remaining tests use an address of another process, and
 * calls that must end in a bug check and not in a status.
 */
#include "nt/GuardedAccess.h"

#include <gtest/gtest.h>

#include <cstring>

#include "machine/AddressSpace.h"
#include "machine/Process.h"
#include "nt/Irql.h"
#include "nt/Probe.h"
#include "testing/MachineThreads.h"

namespace {

using machine::AddressSpace;
using Protection = AddressSpace::Protection;

constexpr SIZE_T kPage = 4096;

// Four pages of the test's process: read-write, read-only, no access, vanished; and a region freed again.
class UserPages : public ::testing::Test {
 protected:
  void SetUp() override {
    mBase = static_cast<BYTE*>(space().allocate(4 * kPage));
    ASSERT_NE(mBase, nullptr);
    ASSERT_TRUE(space().protect(page(1), kPage, Protection::readOnly));
    ASSERT_TRUE(space().protect(page(2), kPage, Protection::noAccess));
    // The page stays part of the allocation but has no memory behind it, unlike mFreed, whose
    // whole region is gone.
    ASSERT_TRUE(space().decommit(page(3), kPage));
    mFreed = static_cast<BYTE*>(space().allocate(kPage));
    ASSERT_TRUE(space().free(mFreed));
  }
  void TearDown() override {
    // An observer set by a test refers to that test's locals, which no longer exist here, so it is
    // removed before the space is used again.
    space().setObserver({});
    EXPECT_TRUE(space().free(mBase));
  }
  static AddressSpace& space() { return machine::Process::current().addressSpace(); }
  BYTE* page(int n) const { return mBase + n * kPage; }

  BYTE* mBase = nullptr;
  BYTE* mFreed = nullptr;
};

// An address, given as a page and an offset into it, with the status each probe must return for
// it: read for ProbeForRead, write for ProbeForWrite.
struct ProbeCase {
  const char* what;
  int page;  // -1: the freed region, -2: kernel memory, -3: null
  SIZE_T offset;
  SIZE_T length;
  ULONG alignment;
  NTSTATUS read;
  NTSTATUS write;
};

TEST_F(UserPages, ProbesAnswerForEachKindOfAddress) {
  // Offset kPage - 4 with length 8 covers the last 4 bytes of page 0 and the first 4 of page 1, so
  // reading passes and writing fails. Misalignment is reported before a vanished page, a probe of
  // no bytes passes even on null, and a length of ~0 would put the end of the range below its
  // start.
  const ProbeCase cases[] = {
      {"read-write page", 0, 0, kPage, 4, STATUS_SUCCESS, STATUS_SUCCESS},
      {"read-only page", 1, 8, 16, 8, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
      {"read-write into read-only", 0, kPage - 4, 8, 4, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
      {"page without access", 2, 0, 1, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"vanished page", 3, 0, 4, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"beyond the region", 3, kPage, 1, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"freed region", -1, 0, 4, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"kernel memory", -2, 0, 4, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"null", -3, 0, 4, 4, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"null, no bytes", -3, 0, 0, 4, STATUS_SUCCESS, STATUS_SUCCESS},
      {"misaligned", 0, 2, 4, 4, STATUS_DATATYPE_MISALIGNMENT, STATUS_DATATYPE_MISALIGNMENT},
      {"misaligned and vanished", 3, 1, 4, 2, STATUS_DATATYPE_MISALIGNMENT, STATUS_DATATYPE_MISALIGNMENT},
      {"wrapping length", 0, 0, ~SIZE_T{0}, 1, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
  };
  // An array on the test's stack serves as kernel memory, since it does not come from the
  // process's address space.
  ULONG kernel[4] = {};
  for (const ProbeCase& c : cases) {
    BYTE* address = c.page >= 0    ? page(c.page)
                    : c.page == -1 ? mFreed
                    : c.page == -2 ? reinterpret_cast<BYTE*>(kernel)
                                   : nullptr;
    // Null is kept out of the pointer arithmetic and reaches the probes as null.
    address = address == nullptr ? nullptr : address + c.offset;
    EXPECT_EQ(ProbeForRead(address, c.length, c.alignment), c.read) << c.what;
    EXPECT_EQ(ProbeForWrite(address, c.length, c.alignment), c.write) << c.what;
  }
}

// Copies must be all or nothing. The dashes in into would show bytes stored before a failure, and
// the text at the end of page 0 does the same for the other direction.
TEST_F(UserPages, AFailedGuardedCopyCopiesNothing) {
  std::memcpy(page(0) + kPage - 4, "abcd", 4);
  char into[8];
  std::memset(into, '-', sizeof into);
  // Takes 4 bytes from page 0 and 4 from the read-only page 1, which was never written and reads
  // as zeros.
  EXPECT_EQ(nt::guardedCopyFromUser(into, page(0) + kPage - 4, 8), STATUS_SUCCESS) << "read-only is readable";
  EXPECT_EQ(std::memcmp(into, "abcd\0\0\0\0", 8), 0);
  std::memset(into, '-', sizeof into);
  // The first 4 bytes lie in the readable page 1 and the rest in page 2; not even the readable
  // half may arrive.
  EXPECT_EQ(nt::guardedCopyFromUser(into, page(2) - 4, 8), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(nt::guardedCopyFromUser(into, page(3), 1), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(std::memcmp(into, "--------", 8), 0);

  // Begins in the last 4 bytes of page 0, which are writable, and ends in page 1, which is not.
  EXPECT_EQ(nt::guardedCopyToUser(page(1) - 4, "wxyz1234", 8), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(std::memcmp(page(0) + kPage - 4, "abcd", 4), 0) << "nothing written into the writable page either";
  EXPECT_EQ(nt::guardedCopyToUser(page(0) + 8, "wxyz", 4), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(page(0) + 8, "wxyz", 4), 0);
  EXPECT_EQ(nt::guardedCopyToUser(mFreed, "w", 1), STATUS_ACCESS_VIOLATION);

  struct Record {
    ULONG size;
    ULONG request;
  };
  Record record{24, 2};
  EXPECT_EQ(nt::guardedWrite(reinterpret_cast<Record*>(page(0)), record), STATUS_SUCCESS);
  Record back{};
  EXPECT_EQ(nt::guardedRead(reinterpret_cast<const Record*>(page(0)), &back), STATUS_SUCCESS);
  EXPECT_EQ(back.request, 2u);
  // A Record has 8 bytes, so this read starts in the last 4 of page 1 and runs into page 2.
  EXPECT_EQ(nt::guardedRead(reinterpret_cast<const Record*>(page(1) + kPage - 4), &back), STATUS_ACCESS_VIOLATION);
}

// The observer runs before the bytes of an access are taken and so plays a user thread that
// interferes: the first read gets 1, the second the changed word, the third a page that is gone.
// Code that reads user memory twice must expect this and should work on one copy.
TEST_F(UserPages, AUserRecordCanChangeOrVanishBetweenTwoReads) {
  auto* word = reinterpret_cast<ULONG*>(page(0));
  *word = 1;
  int reads = 0;
  space().setObserver([&](const void*, std::size_t, AddressSpace::Access) {
    ++reads;
    if (reads == 2) {
      *word = 0xFFFFFFFF;
    } else if (reads == 3) {
      space().decommit(page(0), kPage);
    }
  });
  ULONG value = 0;
  EXPECT_EQ(nt::guardedRead(word, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(nt::guardedRead(word, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(nt::guardedRead(word, &value), STATUS_ACCESS_VIOLATION);
  // The failed read left value as the second read had set it.
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

// Allocates and writes a word in a client process, fails to read it from the default process, then
// reads it again in the client. The last step shows that the address had stayed valid there all
// along.
TEST(GuardedAccess, AUserAddressIsValidOnlyInItsOwnProcess) {
  auto client = machine::Process::create();
  ULONG* clientWord = nullptr;
  testkit::runIn(client, [&] {
    clientWord = static_cast<ULONG*>(machine::Process::current().addressSpace().allocate(sizeof(ULONG)));
    ASSERT_NE(clientWord, nullptr);
    EXPECT_EQ(nt::guardedWrite(clientWord, ULONG{77}), STATUS_SUCCESS);
  });
  ULONG value = 0;
  EXPECT_EQ(nt::guardedRead(clientWord, &value), STATUS_ACCESS_VIOLATION) << "read from the default process";
  EXPECT_EQ(ProbeForRead(clientWord, sizeof value, 4), STATUS_ACCESS_VIOLATION);
  testkit::runIn(client, [&] {
    EXPECT_EQ(nt::guardedRead(clientWord, &value), STATUS_SUCCESS);
    EXPECT_TRUE(machine::Process::current().addressSpace().free(clientWord));
  });
  EXPECT_EQ(value, 77u);
}

TEST(GuardedAccessDeathTest, UserMemoryIsNotTouchedAtDispatchLevel) {
  // This style runs the test anew in a child process and does not go on from a bare fork, which is
  // unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The source is the test's own stack and no user address, yet the report must name the IRQL:
  // that check comes before the address is judged.
  EXPECT_DEATH(
      {
        ULONG value = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        (void)nt::guardedCopyFromUser(&value, &value, sizeof value);
      },
      "BUG CHECK 0x0000000A IRQL_NOT_LESS_OR_EQUAL\n.*service: nt::guardedCopyFromUser");
  // A bad alignment is the caller's mistake and so a bug check, while a bad address is just a
  // status; with null and length 4 here, the alignment is still what gets reported.
  EXPECT_DEATH((void)ProbeForRead(nullptr, 4, 3), "rule: probing with alignment 3; it must be 1, 2, 4, 8 or 16");
}

}  // namespace
