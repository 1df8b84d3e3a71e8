// A kernel thread attached to another process: it unmaps that process's view, sees its user pages, and keeps its
// own process id; lookups find living processes only, and a detach out of order is a bug check.
#include "nt/ProcessAttach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/GuardedAccess.h"
#include "nt/KeWait.h"
#include "nt/MemoryManager.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/PoolAccounting.h"
#include "nt/PsThread.h"
#include "nt/SystemObjects.h"
#include "nt/UnloadChecks.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"

namespace {

using machine::Process;

// The numeric process id is widened to pointer size and carried in a HANDLE, the form in which the
// Ps calls exchange ids. It names no handle table entry, so there is nothing to close.
HANDLE idOf(const Process& process) {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process.id()));
}

PHYSICAL_ADDRESS physical(LONGLONG address) {
  PHYSICAL_ADDRESS value{};
  value.QuadPart = address;
  return value;
}

class ProcessAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt::DriverScope scope(mDriver);
    // One page from the first 4 GB, allocated inside the driver scope so that TearDown can look
    // for leftovers under mDriver.
    mPages = MmAllocatePagesForMdl(physical(0), physical(0xFFFFFFFF), physical(PAGE_SIZE), PAGE_SIZE);
    ASSERT_NE(mPages, nullptr);
  }
  void TearDown() override {
    nt::DriverScope scope(mDriver);
    // Freeing the pages leaves the MDL itself allocated, hence the second call. The order matters,
    // because the first call reads the page list out of the MDL.
    MmFreePagesFromMdl(mPages);
    IoFreeMdl(mPages);
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
    EXPECT_EQ(nt::detail::objectReferencesHeldBy(mDriver), 0);
  }

  // Maps the pages into the calling process.
  BYTE* mapHere() {
    // UserMode places the view in the user half of the current process, so the caller picks the
    // process by running there, as the first test does through runIn.
    nt::DriverScope scope(mDriver);
    return static_cast<BYTE*>(
        MmMapLockedPagesSpecifyCache(mPages, UserMode, MmCached, nullptr, FALSE, HighPagePriority));
  }

  // Waits until the test holds the last reference, then ends the process here.
  static void end(std::shared_ptr<Process>& process) {
    // Resetting a shared_ptr destroys the process only if no other reference is left. Waiting
    // first makes the reset the actual end, so a test can rely on it right afterwards.
    testkit::awaitSoleOwner(process, "the process");
    process.reset();
  }

  nt::DriverId mDriver = nt::registerDriver("process attach test", nullptr);
  PMDL mPages = nullptr;
};

TEST_F(ProcessAttachTest, AnAttachedThreadUnmapsTheViewOfTheProcessItIsAttachedTo) {
  auto client = Process::create();
  BYTE* view = nullptr;
  testkit::runIn(client, [&] {
    view = mapHere();
    ASSERT_NE(view, nullptr);
    // Seven bytes are the six letters and the terminator, which lets the copy read back later be
    // compared as a string.
    std::memcpy(view, "client", 7);
  });
  // The ASSERT inside the lambda returns from the lambda alone, so the test needs its own check
  // before it uses the view.
  ASSERT_NE(view, nullptr);
  const HANDLE ownId = PsGetCurrentProcessId();
  {
    nt::DriverScope scope(mDriver);
    PEPROCESS process = nullptr;
    // A successful lookup takes a reference on the process object, which the test gives back
    // below.
    ASSERT_EQ(PsLookupProcessByProcessId(idOf(*client), &process), STATUS_SUCCESS);
    EXPECT_EQ(process, reinterpret_cast<PEPROCESS>(client.get()));
    KAPC_STATE state;
    KeStackAttachProcess(process, &state);
    EXPECT_EQ(PsGetCurrentProcess(), process);
    // Attaching changes the address space the thread works in, not the process it belongs to: the
    // current process is now the client while the id is still the one read before.
    EXPECT_EQ(PsGetCurrentProcessId(), ownId);
    char text[7] = {};
    EXPECT_EQ(nt::guardedCopyFromUser(text, view, sizeof text), STATUS_SUCCESS);
    EXPECT_STREQ(text, "client");
    // The view exists in the client's address space, so it has to be unmapped before the detach.
    MmUnmapLockedPages(view, mPages);
    KeUnstackDetachProcess(&state);
    EXPECT_EQ(PsGetCurrentProcess(), reinterpret_cast<PEPROCESS>(&Process::current()));
    EXPECT_NE(PsGetCurrentProcess(), process);
    ObDereferenceObject(process);
  }
  // Back in the client, the old address must refuse a write, which proves that the unmap hit the
  // client's mapping.
  testkit::runIn(client, [&] { EXPECT_NE(nt::guardedCopyToUser(view, "x", 1), STATUS_SUCCESS); });
  end(client);
}

TEST_F(ProcessAttachTest, AttachesNestAndEachDetachRestoresTheContextBefore) {
  auto first = Process::create();
  auto second = Process::create();
  Process& own = Process::current();
  // Each attach needs a record of its own, since the record holds what its detach goes back to.
  // They are undone in reverse: inner returns to first, outer to the test's own process.
  KAPC_STATE outer;
  KAPC_STATE inner;
  KeStackAttachProcess(reinterpret_cast<PEPROCESS>(first.get()), &outer);
  KeStackAttachProcess(reinterpret_cast<PEPROCESS>(second.get()), &inner);
  EXPECT_EQ(&Process::current(), second.get());
  KeUnstackDetachProcess(&inner);
  EXPECT_EQ(&Process::current(), first.get());
  KeUnstackDetachProcess(&outer);
  EXPECT_EQ(&Process::current(), &own);
  end(first);
  end(second);
}

TEST_F(ProcessAttachTest, AnEndedProcessIsFoundNoMore) {
  auto client = Process::create();
  // The id is read while the process object still exists; end leaves the pointer empty.
  const HANDLE id = idOf(*client);
  end(client);
  nt::DriverScope scope(mDriver);
  // The pointer starts out non-null so that the null check below shows that a failed lookup clears
  // it.
  PEPROCESS process = reinterpret_cast<PEPROCESS>(&Process::current());
  EXPECT_EQ(PsLookupProcessByProcessId(id, &process), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(PsLookupProcessByProcessId(id, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(ProcessAttachTest, ADetachOutOfOrderIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The outer record is detached while the inner attach is still in force, so it is not the
  // innermost one and the machine must stop.
  EXPECT_DEATH(
      {
        auto first = Process::create();
        auto second = Process::create();
        KAPC_STATE outer;
        KAPC_STATE inner;
        KeStackAttachProcess(reinterpret_cast<PEPROCESS>(first.get()), &outer);
        KeStackAttachProcess(reinterpret_cast<PEPROCESS>(second.get()), &inner);
        KeUnstackDetachProcess(&outer);
      },
      "BUG CHECK 0x00000006 INVALID_PROCESS_DETACH_ATTEMPT\n"
      "    rule: detaching with a record that is not the calling thread's innermost attach\n"
      "    service: KeUnstackDetachProcess\n");
}

TEST_F(ProcessAttachTest, ASystemThreadThatEndsAttachedIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement ends by waiting for the thread object. That keeps the child process running
  // until the thread has ended; otherwise the statement could finish before the bug check and the
  // death test would fail.
  EXPECT_DEATH(
      {
        auto client = Process::create();
        HANDLE thread = nullptr;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        const NTSTATUS status = PsCreateSystemThread(
            &thread, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr,
            [](PVOID process) {
              // Static storage keeps the record in existence after the routine has returned with
              // the attach still in force.
              static KAPC_STATE state;
              KeStackAttachProcess(static_cast<PEPROCESS>(process), &state);
            },
            client.get());
        EXPECT_EQ(status, STATUS_SUCCESS);
        PVOID object = nullptr;
        EXPECT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr),
                  STATUS_SUCCESS);
        KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
      },
      "BUG CHECK 0x00000005 INVALID_PROCESS_ATTACH_ATTEMPT\n"
      "    rule: a system thread ends attached to another process\n");
}

}  // namespace
