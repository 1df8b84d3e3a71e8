/*
 * Checks how handles resolve to object pointers and how references on those objects are counted
 * and given back. The fixture opens five handles that differ in object, rights and kind, and the
 * tests pass them to ObReferenceObjectByHandle, which yields either a pointer or a failure status.
 * A pointer obtained that way holds a reference until ObDereferenceObject drops it, independent of
 * the handle it came from. The fixture closes its handles after each test, so a test that closes
 * one early nulls the member. Misuse that ends in a bug check is covered by a separate death test.
 */
#include "nt/ObjectManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "machine/Event.h"
#include "machine/HandleTable.h"
#include "machine/Process.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/PsThread.h"
#include "nt/SystemObjects.h"
#include "nt/ZwRegistry.h"
#include "testing/MachineThreads.h"

namespace {

using testkit::join;
using testkit::startMachineThread;

VOID returnAtOnce(PVOID) {}

// Taking the argument as KernelObject& makes the upcast happen before the cast to void, so the
// result is the address of the KernelObject part, which is what the tests compare with referenced
// pointers.
PVOID pointerTo(machine::KernelObject& object) {
  return static_cast<PVOID>(&object);
}

// A client's event as the Win32 layer makes it (a machine event in the process's table, all rights), one with
// SYNCHRONIZE only, a kernel thread handle and a thread handle in the process, both created without rights, and
// a kernel key handle.
class ObjectManager : public ::testing::Test {
 protected:
  // The setup uses EXPECT_ because gtest's ASSERT_ macros return from the function and cannot be
  // used in a constructor.
  ObjectManager() {
    machine::HandleTable& handles = machine::Process::current().handles();
    mEventHandle = handles.insert(mEvent);
    // Both event handles name the same object, so any difference in what they allow comes from the
    // handle and not from the event.
    mSynchronizeOnly = handles.insert(mEvent, SYNCHRONIZE);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // The desired access of 0 is what leaves the handle without rights;
    // HandleInformationTellsTheRightsAndTheKind reads that 0 back.
    EXPECT_EQ(PsCreateSystemThread(&mKernelThread, 0, &attributes, nullptr, nullptr, returnAtOnce, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(PsCreateSystemThread(&mProcessThread, 0, nullptr, nullptr, nullptr, returnAtOnce, nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine");
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EXPECT_EQ(ZwOpenKey(&mKey, KEY_READ, &attributes), STATUS_SUCCESS);
  }

  ~ObjectManager() override {
    // The status is ignored, so members that a test has set to null can pass through here too.
    for (HANDLE handle : {mEventHandle, mSynchronizeOnly, mKernelThread, mProcessThread, mKey}) {
      ZwClose(handle);
    }
  }

  std::shared_ptr<machine::Event> mEvent = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  HANDLE mEventHandle = nullptr;
  HANDLE mSynchronizeOnly = nullptr;
  HANDLE mKernelThread = nullptr;
  HANDLE mProcessThread = nullptr;
  HANDLE mKey = nullptr;
};

TEST_F(ObjectManager, ReferencingAHandleChecksHandleTypeAccessAndMode) {
  // A value that was a real handle and is no longer open. Nothing is inserted between the close
  // and the loop, so the value is not given to another object meanwhile.
  const HANDLE closed = machine::Process::current().handles().insert(mEvent);
  ZwClose(closed);
  struct Case {
    const char* what;
    HANDLE handle;
    ACCESS_MASK access;
    POBJECT_TYPE type;
    KPROCESSOR_MODE mode;
    NTSTATUS expected;
  };
  // Neighbouring rows change one input at a time. EVENT_MODIFY_STATE on mSynchronizeOnly is denied
  // in UserMode and granted in KernelMode, so the mode decides whether rights count. The kernel
  // thread handle fails in UserMode even with access 0, so that refusal is not about rights. The
  // key row shows that the type is still compared in KernelMode.
  const Case cases[] = {
      {"client event", mEventHandle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, STATUS_SUCCESS},
      {"client event as a thread", mEventHandle, SYNCHRONIZE, *PsThreadType, UserMode, STATUS_OBJECT_TYPE_MISMATCH},
      {"client event of any type", mEventHandle, SYNCHRONIZE, nullptr, UserMode, STATUS_SUCCESS},
      {"right not granted", mSynchronizeOnly, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, STATUS_ACCESS_DENIED},
      {"right granted", mSynchronizeOnly, SYNCHRONIZE, *ExEventObjectType, UserMode, STATUS_SUCCESS},
      {"kernel mode is not checked", mSynchronizeOnly, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode,
       STATUS_SUCCESS},
      {"kernel handle, kernel mode", mKernelThread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, STATUS_SUCCESS},
      {"kernel handle, user mode", mKernelThread, 0, *PsThreadType, UserMode, STATUS_INVALID_HANDLE},
      {"thread handle without rights", mProcessThread, THREAD_SET_INFORMATION, *PsThreadType, UserMode,
       STATUS_ACCESS_DENIED},
      {"thread handle, kernel mode", mProcessThread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, STATUS_SUCCESS},
      {"key as an event", mKey, 0, *ExEventObjectType, KernelMode, STATUS_OBJECT_TYPE_MISMATCH},
      {"the current thread", NtCurrentThread(), THREAD_ALL_ACCESS, *PsThreadType, UserMode, STATUS_SUCCESS},
      {"closed handle", closed, 0, nullptr, KernelMode, STATUS_INVALID_HANDLE},
      {"null handle", nullptr, 0, nullptr, KernelMode, STATUS_INVALID_HANDLE},
      {"no handle value", reinterpret_cast<HANDLE>(ULONG_PTR{6}), 0, nullptr, KernelMode, STATUS_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value so that the null check below proves the failing call wrote null;
    // starting from null would pass even if the call left the pointer alone.
    PVOID object = reinterpret_cast<PVOID>(ULONG_PTR{1});
    OBJECT_HANDLE_INFORMATION information{};
    EXPECT_EQ(ObReferenceObjectByHandle(c.handle, c.access, c.type, c.mode, &object, &information), c.expected)
        << c.what;
    if (NT_SUCCESS(c.expected)) {
      EXPECT_NE(object, nullptr) << c.what;
      // Each successful row took a reference, which would otherwise keep the object alive past the
      // fixture's handles.
      ObDereferenceObject(object);
    } else {
      EXPECT_EQ(object, nullptr) << c.what;
    }
  }
}

TEST_F(ObjectManager, HandleInformationTellsTheRightsAndTheKind) {
  PVOID object = nullptr;
  OBJECT_HANDLE_INFORMATION information{};
  ASSERT_EQ(ObReferenceObjectByHandle(mSynchronizeOnly, SYNCHRONIZE, nullptr, UserMode, &object, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information.GrantedAccess, SYNCHRONIZE);
  EXPECT_EQ(information.HandleAttributes, 0u);
  ObDereferenceObject(object);
  // KernelMode is needed here, since a kernel handle used from UserMode gives
  // STATUS_INVALID_HANDLE. The same variables are reused, so the values checked next must have
  // been overwritten by this call.
  ASSERT_EQ(ObReferenceObjectByHandle(mKernelThread, 0, nullptr, KernelMode, &object, &information), STATUS_SUCCESS);
  EXPECT_EQ(information.HandleAttributes, OBJ_KERNEL_HANDLE);
  EXPECT_EQ(information.GrantedAccess, 0u);
  ObDereferenceObject(object);
}

TEST_F(ObjectManager, AClientEventIsAKernelEventWhileReferenced) {
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(mEventHandle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(object, pointerTo(*mEvent));
  // A weak pointer watches the event without owning it. Once mEvent is reset and both handles are
  // closed, the reference behind object is the remaining owner.
  const std::weak_ptr<machine::Event> client = mEvent;
  mEvent.reset();
  ZwClose(mEventHandle);
  ZwClose(mSynchronizeOnly);
  // Keeps the destructor from closing these two values a second time.
  mEventHandle = mSynchronizeOnly = nullptr;
  ASSERT_FALSE(client.expired()) << "the reference keeps the event after its handles closed";

  auto* event = static_cast<PRKEVENT>(object);
  // KeSetEvent returns the previous state, and 0 means the event was not signaled before.
  EXPECT_EQ(KeSetEvent(event, 0, FALSE), 0);
  EXPECT_TRUE(client.lock()->isSet());
  // A zero timeout makes the wait a poll: it succeeds because the event is set, and would give
  // STATUS_TIMEOUT instead of blocking if it were not.
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  // Setting and waiting left the count at the one reference taken above, so the next dereference
  // destroys the event.
  EXPECT_EQ(nt::objectReferences(object), 1);
  ObDereferenceObject(object);
  EXPECT_TRUE(client.expired());
}

TEST_F(ObjectManager, AHandleBelongsToItsProcess) {
  auto client = machine::Process::create();
  auto clientEvent = std::make_shared<machine::Event>(machine::Event::Reset::Automatic, false);
  // These entries go in first so that clientHandle is not the first handle of the client's table.
  for (int i = 0; i < 8; ++i) {
    client->handles().insert(mEvent);
  }
  const HANDLE clientHandle = client->handles().insert(clientEvent);
  PVOID seen = nullptr;
  // The thread runs inside the client, so the handle is looked up in the client's table. Its
  // status travels back as the exit code, and join must come before seen is read.
  auto clientThread = machine::Thread::start(client, [&] {
    return static_cast<std::uint32_t>(
        ObReferenceObjectByHandle(clientHandle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &seen, nullptr));
  });
  ASSERT_TRUE(clientThread);
  join(*clientThread);
  EXPECT_EQ(clientThread->exitCode(), static_cast<std::uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(seen, pointerTo(*clientEvent));
  ObDereferenceObject(seen);

  PVOID object = nullptr;
  // The same number may name one of this process's own handles or nothing at all, so the status is
  // left open. Only the pointer is compared, and a reference is dropped if one was taken.
  const NTSTATUS status =
      ObReferenceObjectByHandle(clientHandle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
  EXPECT_NE(object, pointerTo(*clientEvent)) << "another process's handle reached the client's event";
  if (NT_SUCCESS(status)) {
    ObDereferenceObject(object);
  }
}

TEST_F(ObjectManager, ReferencesCountUpAndDown) {
  // PsGetCurrentThread hands out the pointer without counting a reference, so the first
  // ObReferenceObject returns 1. The count then runs 0, 1, 2, 1, 0, with the second step coming
  // from the pseudo-handle.
  PVOID self = PsGetCurrentThread();
  EXPECT_EQ(ObReferenceObject(self), 1);
  PVOID again = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(NtCurrentThread(), 0, *PsThreadType, KernelMode, &again, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(again, self);
  EXPECT_EQ(nt::objectReferences(self), 2);
  EXPECT_EQ(ObDereferenceObject(again), 1);
  EXPECT_EQ(ObDereferenceObject(self), 0);
  EXPECT_EQ(nt::objectReferences(self), 0);
}

// For a handle in the process a second close is an ordinary error status; the death test below
// shows that a kernel handle stops the machine instead.
TEST_F(ObjectManager, ClosingAProcessHandleTwiceFails) {
  EXPECT_EQ(ZwClose(mProcessThread), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(mProcessThread), STATUS_INVALID_HANDLE);
  mProcessThread = nullptr;
}

TEST(ObjectManagerDeathTest, ReferenceAndHandleFaultsStopTheMachine) {
  // The threadsafe style runs the test binary again for each death statement instead of continuing
  // in a plain fork, which matters in a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        ObReferenceObject(&event);
      },
      "BUG CHECK 0x00000018 REFERENCE_BY_POINTER\n    rule: referencing an event that the object manager does not "
      "hold");
  // The thread starts with a count of 0, as ReferencesCountUpAndDown shows, so the very first
  // dereference is already one too many.
  EXPECT_DEATH(ObDereferenceObject(PsGetCurrentThread()),
               "REFERENCE_BY_POINTER\n    rule: dereferencing an object that holds no reference");
  EXPECT_DEATH(
      {
        HANDLE handle = nullptr;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, returnAtOnce, nullptr);
        ZwClose(handle);
        ZwClose(handle);
      },
      "BUG CHECK 0x00000093 INVALID_KERNEL_HANDLE\n    rule: closing a kernel handle that is not open");
}

}  // namespace
