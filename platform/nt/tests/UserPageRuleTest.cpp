/*
 * Checks which touches of a user page end the process and which are allowed. Each test body runs
 * through runIn in a thread of the client process; an nt::DriverScope makes a stretch of it the
 * driver's kernel code, and at PASSIVE_LEVEL the code outside such a scope counts as user code.
 * The forbidden touches are death tests matched against the report's text, so they run in a child
 * process and leave the fixture as it was. The allowed routes run in the test program itself and
 * check the bytes that arrive.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include "machine/AddressSpace.h"
#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/GuardedAccess.h"
#include "nt/Irql.h"
#include "nt/MemoryManager.h"
#include "testing/MachineThreads.h"

namespace {

using testkit::runIn;

constexpr SIZE_T kPage = PAGE_SIZE;

struct TouchCase {
  const char* what;
  // Runs in a thread of the client process with the client's page; the driver's scope is up to the case.
  std::function<void(nt::DriverId driver, volatile BYTE* page, volatile BYTE* otherPage)> driverCode;
  // A regular expression looked for in the child's error output. Addresses and process ids are
  // left open in it, as they can differ from run to run.
  const char* message;
};

// A client process with a page of its own, and a second process with another.
class UserPageRule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test program anew for each death test and runs it up to that
    // statement, SetUp included. A plain fork would carry over just the calling thread, and locks
    // held by others would stay locked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mPage = static_cast<BYTE*>(mClient->addressSpace().allocate(kPage));
    mOtherPage = static_cast<BYTE*>(mOther->addressSpace().allocate(kPage));
    // A fatal failure in SetUp keeps the test body from running, so the tests use both pages
    // without checking them again.
    ASSERT_NE(mPage, nullptr);
    ASSERT_NE(mOtherPage, nullptr);
  }

  // The patterns below look for this name in the report's driver line, so the two must change
  // together.
  nt::DriverId mDriver = nt::registerDriver("user page test", nullptr);
  std::shared_ptr<machine::Process> mClient = machine::Process::create();
  std::shared_ptr<machine::Process> mOther = machine::Process::create();
  BYTE* mPage = nullptr;
  BYTE* mOtherPage = nullptr;
};

TEST_F(UserPageRule, ADirectTouchOfAUserPageByKernelCodeIsABugCheck) {
  const TouchCase cases[] = {
      {"a driver writes its caller's page",
       [](nt::DriverId driver, volatile BYTE* page, volatile BYTE*) {
         nt::DriverScope scope(driver);
         page[10] = 1;
       },
       "BUG CHECK 0x000000C4 .*\n    rule: kernel code writing the user address 0x[0-9a-f]+ of process [0-9]+ \\(the "
       "thread's own process\\) directly at PASSIVE_LEVEL; .*\n.*\n.*\n    driver: user page test\n"},
      {"a driver reads another process's page",
       [](nt::DriverId driver, volatile BYTE*, volatile BYTE* otherPage) {
         // The thread runs in the client process but the page belongs to mOther, so the report
         // names two processes. The pointer is volatile so that the read is made although its
         // value is dropped.
         nt::DriverScope scope(driver);
         (void)otherPage[0];
       },
       "rule: kernel code reading the user address 0x[0-9a-f]+ of process [0-9]+ \\(another process; the thread runs "
       "in process [0-9]+\\) directly at PASSIVE_LEVEL.*\n.*\n.*\n    driver: user page test\n"},
      {"kernel code at DISPATCH_LEVEL reads its caller's page",
       [](nt::DriverId, volatile BYTE* page, volatile BYTE*) {
         // No DriverScope here: the raised IRQL alone makes the thread kernel code, and the
         // pattern therefore expects no driver line. The level is not lowered, because the read
         // that follows ends the process.
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         (void)page[0];
       },
       "rule: kernel code reading the user address .* \\(the thread's own process\\) directly at DISPATCH_LEVEL"},
      {"a driver touches the page after a guarded copy of it",
       [](nt::DriverId driver, volatile BYTE* page, volatile BYTE*) {
         nt::DriverScope scope(driver);
         BYTE value = 0;
         // A guarded copy that succeeds gives no lasting right to the page: the plain write after
         // it is still reported. If the copy failed, nothing would be written, the child would
         // live on and the case would fail.
         if (nt::guardedRead(const_cast<const BYTE*>(page), &value) == STATUS_SUCCESS) {
           page[1] = value;
         }
       },
       "rule: kernel code writing the user address .*\n.*\n.*\n    driver: user page test\n"},
  };
  for (const TouchCase& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_DEATH(runIn(mClient, [&] { test.driverCode(mDriver, mPage, mOtherPage); }), test.message);
  }
}

TEST_F(UserPageRule, ATouchOfAnUnmappedSystemViewIsABugCheck) {
  EXPECT_DEATH(runIn(mClient,
                     [&] {
                       nt::DriverScope scope(mDriver);
                       PMDL mdl = IoAllocateMdl(mPage, static_cast<ULONG>(kPage), FALSE, FALSE, nullptr);
                       // A failed ASSERT returns from the lambda, the child survives, and
                       // EXPECT_DEATH fails in the parent.
                       ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
                       auto* view = static_cast<volatile BYTE*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
                       ASSERT_NE(view, nullptr);
                       // This write must succeed: it shows the view was good until the unlock.
                       view[0] = 1;
                       // Unlocking also takes away the system mapping of the pages, so the same
                       // pointer is stale on the next line without a separate unmap call.
                       MmUnlockPages(mdl);
                       view[0] = 2;
                     }),
               "BUG CHECK 0x00000050 PAGE_FAULT_IN_NONPAGED_AREA\n    rule: writing 0x[0-9a-f]+ in a view of system "
               "space that was unmapped\n.*\n.*\n    driver: user page test\n");
}

TEST_F(UserPageRule, UserCodeTouchingAViewTheDriverUnmappedIsAnAccessViolation) {
  EXPECT_DEATH(runIn(mClient,
                     [&] {
                       // Declared outside the scopes, since two driver scopes and the user code
                       // between them share both.
                       PMDL mdl = nullptr;
                       volatile BYTE* view = nullptr;
                       {
                         nt::DriverScope scope(mDriver);
                         mdl = IoAllocateMdl(mPage, static_cast<ULONG>(kPage), FALSE, FALSE, nullptr);
                         ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
                         view = static_cast<volatile BYTE*>(
                             MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, 0));
                         ASSERT_NE(view, nullptr);
                       }
                       view[0] = 1;
                       {
                         nt::DriverScope scope(mDriver);
                         // The view in user space is unmapped explicitly, and before the pages
                         // behind it are unlocked.
                         MmUnmapLockedPages(const_cast<BYTE*>(view), mdl);
                         MmUnlockPages(mdl);
                       }
                       // The scope has ended, so the stale write counts as user code: the report
                       // is an access violation and not a bug check.
                       view[0] = 2;
                     }),
               "access violation of user code in process [0-9]+: writing 0x[0-9a-f]+ in a view of process [0-9]+ "
               "that was unmapped");
}

TEST_F(UserPageRule, KernelCodeReachesUserPagesThroughGuardedCopiesAndLockedMdls) {
  runIn(mClient, [&] {
    // Still user code, so the page may be written directly. The 7 bytes are the six letters and
    // the terminator.
    std::memcpy(mPage, "client", 7);
    {
      nt::DriverScope scope(mDriver);
      char seen[7] = {};
      ASSERT_EQ(nt::guardedCopyFromUser(seen, mPage, sizeof seen), STATUS_SUCCESS);
      EXPECT_STREQ(seen, "client");
      ASSERT_EQ(nt::guardedCopyToUser(mPage + 100, "driver", 7), STATUS_SUCCESS);

      PMDL mdl = IoAllocateMdl(mPage, static_cast<ULONG>(kPage), FALSE, FALSE, nullptr);
      ASSERT_NE(mdl, nullptr);
      ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
      // The system address maps the same locked pages, so the driver can write them at
      // DISPATCH_LEVEL without touching the user address.
      auto* system = static_cast<char*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
      ASSERT_NE(system, nullptr);
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      std::memcpy(system + 200, "mapped", 7);
      KeLowerIrql(old);
      // From here on system is stale; the MDL is freed only after its pages are unlocked.
      MmUnlockPages(mdl);
      IoFreeMdl(mdl);
    }
    // Read after the scope has closed, as the same direct read inside it would be a bug check.
    EXPECT_STREQ(reinterpret_cast<const char*>(mPage + 100), "driver") << "user code reads its page again";
    EXPECT_STREQ(reinterpret_cast<const char*>(mPage + 200), "mapped");
  });
}

TEST_F(UserPageRule, AnAccessViolationOfUserCodeStaysAPlainFault) {
  ASSERT_TRUE(mClient->addressSpace().protect(mPage, kPage, machine::AddressSpace::Protection::readOnly));
  // The scope is opened and closed before the write, so this also checks that a thread which has
  // been in a driver counts as user code again.
  const auto writeReadOnlyPage = [&] {
    runIn(mClient, [&] {
      { nt::DriverScope scope(mDriver); }
      *static_cast<volatile BYTE*>(mPage) = 1;
    });
  };
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's handler, which the machine's hands on what it does not claim, reports the fault.
  EXPECT_DEATH(writeReadOnlyPage(), "AddressSanitizer: SEGV");
#elif defined(__SANITIZE_THREAD__)
  EXPECT_DEATH(writeReadOnlyPage(), "ThreadSanitizer: SEGV");
#else
  // Without a sanitizer's report to match, the test checks that the signal itself ended the
  // process.
  EXPECT_EXIT(writeReadOnlyPage(), ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace
