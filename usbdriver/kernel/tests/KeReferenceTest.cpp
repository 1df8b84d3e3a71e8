/*
 * Turns handles into event pointers through keReferenceObjectByHandle and checks which handles it
 * accepts. The answer depends on the process whose thread asks, so the lookups run inside threads
 * of the client, of a second process or of the System process, and the result comes back through a
 * captured variable. A found event is compared with the machine event by address and by reference
 * count. Each reference taken through a pointer has to be given back with keDereferenceObject, or
 * the counts expected at the end of a test do not come out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kernel/KeReference.h"
#include "machine/Event.h"
#include "machine/HandleTable.h"
#include "machine/KernelObject.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/KeEvent.h"
#include "nt/ObjectManager.h"
#include "nt/SystemObjects.h"
#include "testing/MachineThreads.h"

namespace {

using machine::HandleTable;
using testkit::runIn;

// Goes through the KernelObject base, so an event's address is taken the same way wherever it is
// compared or its references are counted; a base need not share the address of the derived object.
const void* objectPointer(const machine::KernelObject& object) {
  return &object;
}

// A kernel handle: a handle of the System process's table with its top bit set.
HANDLE asKernelHandle(HANDLE tableHandle) {
  // The cast to LONG makes the value negative, so widening it sign-extends: with 64-bit pointers
  // the mask is 0xFFFFFFFF80000000, and table handle 4 would become 0xFFFFFFFF80000004.
  const auto bit = static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)));
  return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(tableHandle) | bit);
}

// A client process with an event under handles of several rights, a thread handle and a closed handle.
class KeReferenceTest : public ::testing::Test {
 protected:
  KeReferenceTest() {
    HandleTable& handles = mClient->handles();
    mAllAccess = handles.insert(mEvent);
    mModifyOnly = handles.insert(mEvent, EVENT_MODIFY_STATE);
    mSynchronizeOnly = handles.insert(mEvent, SYNCHRONIZE | EVENT_QUERY_STATE);
    mThread = handles.insert(machine::Thread::current().shared_from_this());
    // Inserted and closed at once, so the value was a good event handle before and only the
    // closing can make the lookup fail.
    mClosed = handles.insert(mEvent);
    handles.close(mClosed);
  }

  // keReferenceObjectByHandle in a thread of the client.
  PKEVENT referenceInClient(HANDLE handle) {
    // The caller owns the reference that comes with a non-null result and must drop it.
    PKEVENT event = nullptr;
    runIn(*mClient, [&] { event = keReferenceObjectByHandle(handle); });
    return event;
  }

  std::shared_ptr<machine::Process> mClient = machine::Process::create();
  // Manual reset keeps the event set after KeSetEvent until reset() is called, so isSet() can
  // still see the signal.
  std::shared_ptr<machine::Event> mEvent = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  HANDLE mAllAccess = nullptr;
  HANDLE mModifyOnly = nullptr;
  HANDLE mSynchronizeOnly = nullptr;
  HANDLE mThread = nullptr;
  HANDLE mClosed = nullptr;
};

TEST_F(KeReferenceTest, AClientEventHandleWithModifyAccessGivesItsEvent) {
  for (HANDLE handle : {mAllAccess, mModifyOnly}) {
    PKEVENT event = referenceInClient(handle);
    ASSERT_EQ(static_cast<const void*>(event), objectPointer(*mEvent));
    // Three handles to the event are open here and the count is still 1: open handles do not add
    // to it, only references taken by pointer do.
    EXPECT_EQ(nt::objectReferences(event), 1);
    KeSetEvent(event, 1, FALSE);
    EXPECT_TRUE(mEvent->isSet()) << "the kernel signals the client's own event";
    mEvent->reset();
    keDereferenceObject(event, "KeReferenceTest");
    EXPECT_EQ(nt::objectReferences(event), 0);
  }
}

TEST_F(KeReferenceTest, EveryOtherHandleGivesNull) {
  const struct {
    const char* what;
    HANDLE handle;
  } cases[] = {
      {"zero handle", nullptr},
      {"no EVENT_MODIFY_STATE", mSynchronizeOnly},
      {"a thread, not an event", mThread},
      {"a closed handle", mClosed},
      {"a handle value never opened", reinterpret_cast<HANDLE>(ULONG_PTR{0x400})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(referenceInClient(c.handle), nullptr) << c.what;
  }
  // A refused lookup must not leave a reference behind, for instance one taken before the access
  // or type was checked.
  EXPECT_EQ(nt::objectReferences(objectPointer(*mEvent)), 0);
}

TEST_F(KeReferenceTest, AKernelHandleIsRefusedFromAClient) {
  const HANDLE tableHandle = nt::systemProcess().handles().insert(mEvent);
  const HANDLE kernelHandle = asKernelHandle(tableHandle);
  PVOID object = nullptr;
  // Proves first that the handle is good for a kernel-mode caller, so the null below comes from
  // the refusal and not from a badly built handle.
  ASSERT_EQ(
      ObReferenceObjectByHandle(kernelHandle, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &object, nullptr),
      STATUS_SUCCESS)
      << "a valid kernel event handle";
  ObDereferenceObject(object);
  EXPECT_EQ(referenceInClient(kernelHandle), nullptr);
  // The entry lives in the System process's table, not in the fixture's client, so the test has to
  // remove it itself, by its plain table value.
  nt::systemProcess().handles().close(tableHandle);
}

TEST_F(KeReferenceTest, AnotherProcessDoesNotFindTheClientsHandle) {
  auto other = machine::Process::create();
  // Starts as a non-null dummy, so a null afterwards shows that the lookup ran and stored its
  // answer.
  PKEVENT fromOther = reinterpret_cast<PKEVENT>(ULONG_PTR{1});
  runIn(*other, [&] { fromOther = keReferenceObjectByHandle(mAllAccess); });
  EXPECT_EQ(fromOther, nullptr) << "another process holds no such handle";
}

TEST_F(KeReferenceTest, ASystemThreadFindsNoClientHandle) {
  // The plain table value is a valid event handle in the very process that asks, so null here
  // means that the caller is turned away, not that the entry is missing.
  const HANDLE tableHandle = nt::systemProcess().handles().insert(mEvent);
  PKEVENT fromSystem = reinterpret_cast<PKEVENT>(ULONG_PTR{1});
  runIn(nt::systemProcess(), [&] { fromSystem = keReferenceObjectByHandle(tableHandle); });
  EXPECT_EQ(fromSystem, nullptr) << "a system thread would search the System process's table";
  nt::systemProcess().handles().close(tableHandle);
}

TEST_F(KeReferenceTest, ReferencesAreCountedAndNullIsIgnored) {
  PKEVENT event = referenceInClient(mAllAccess);
  ASSERT_NE(event, nullptr);
  keReferenceObject(event, "first");
  EXPECT_EQ(nt::objectReferences(event), 2);
  keDereferenceObject(event, "first");
  // The count goes 1, 2, 1, 0. The name passed here was never used for a reference, so names need
  // not pair up; the event itself lives on at zero because mEvent owns it.
  keDereferenceObject(event, "second");
  EXPECT_EQ(nt::objectReferences(event), 0);
  keReferenceObject(nullptr, "null");
  keDereferenceObject(nullptr, "null");
}

}  // namespace
