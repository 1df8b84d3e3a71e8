// Kernel-object pointers that lead to no live object of their type: each as a routine of the driver "tarvobj" that
// commits the fault, and the same routine without it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/Process.h"
#include "nt/DriverLoader.h"
#include "nt/IoControl.h"
#include "nt/KeEvent.h"
#include "nt/KeTimer.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/PsThread.h"
#include "testing/DeviceStack.h"
#include "testing/OriginatorIrp.h"

namespace {

// Held little-endian, the value lies in memory as the bytes 54 4F 62 6A, so the tag reads "TObj".
// Allocation and free pass the same tag.
constexpr ULONG kTag = 0x6A624F54;  // "TObj"
constexpr ULONG kControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 7, METHOD_NEITHER, 0);

// Succeeds without setting anything up: the cases need a loaded driver for its identity, not for
// its devices.
NTSTATUS objectDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  return STATUS_SUCCESS;
}

// The block comes back without KeInitializeEvent having run on it, which is the state the "never
// initialised" case relies on. The caller frees it with kTag.
PKEVENT allocateEvent() {
  return static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kTag));
}

// A system thread of the driver that initialises an event on its own stack (or the kept one) and ends; returns
// where the event was once the thread has ended.
struct ThreadEvent {
  bool faulty;
  // Taken when faulty is false; it has to outlive the thread.
  KEVENT* kept;
  // Written by the thread and read by its creator after the wait, so the two do not race.
  PKEVENT where;
};

// The thread works on a local of this function, so the function must not return before the thread
// has ended. With faulty set, the returned pointer deliberately leads into the stack of that ended
// thread.
PKEVENT eventOfAnEndedThread(bool faulty, KEVENT* kept) {
  ThreadEvent shared{faulty, kept, nullptr};
  HANDLE handle = nullptr;
  EXPECT_EQ(PsCreateSystemThread(
                &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                [](PVOID context) {
                  auto* shared = static_cast<ThreadEvent*>(context);
                  KEVENT event;
                  shared->where = shared->faulty ? &event : shared->kept;
                  KeInitializeEvent(shared->where, NotificationEvent, FALSE);
                },
                &shared),
            STATUS_SUCCESS);
  // The wait takes an object, not a handle, so the handle is first turned into a referenced thread
  // object. That reference and the handle are given back separately below.
  PVOID thread = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
  // A null time-out waits without limit. Once it returns, shared.where has been set and the
  // thread's own frame is gone.
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  ZwClose(handle);
  return shared.where;
}

struct PointerCase {
  const char* what;
  void (*routine)(bool faulty);  // runs in the scope of "tarvobj"
  // A regular expression, which is why the parentheses of the expected text are escaped.
  const char* message;
};

// The lambdas capture nothing, so they convert to plain function pointers. In each one the flag
// changes just the step that makes the pointer bad; the service call under test stays the same.
const PointerCase kCases[] = {
    {"an event freed with its pool block",
     [](bool faulty) {
       PKEVENT event = allocateEvent();
       KeInitializeEvent(event, NotificationEvent, FALSE);
       // The block is freed either before the call (faulty) or after it, so a run frees it once.
       if (faulty) {
         ExFreePoolWithTag(event, kTag);
       }
       KeSetEvent(event, IO_NO_INCREMENT, FALSE);
       if (!faulty) {
         ExFreePoolWithTag(event, kTag);
       }
     },
     "rule: KeSetEvent on an event that was freed with the storage that held it \\(initialised by driver tarvobj\\)"},
    {"an event in pool never initialised",
     [](bool faulty) {
       PKEVENT event = allocateEvent();
       if (!faulty) {
         KeInitializeEvent(event, NotificationEvent, FALSE);
       }
       KeSetEvent(event, IO_NO_INCREMENT, FALSE);
       ExFreePoolWithTag(event, kTag);
     },
     "rule: KeSetEvent on an event that was never initialised"},
    {"an event written over",
     [](bool faulty) {
       KEVENT event;
       KeInitializeEvent(&event, NotificationEvent, FALSE);
       if (faulty) {
         // Overwrites the whole object, leaving nothing of what KeInitializeEvent stored in it.
         std::memset(&event, 0x3C, sizeof event);
       }
       KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
     },
     "rule: KeSetEvent on an event that was written over since it was initialised \\(initialised by driver tarvobj\\)"},
    {"an event on the stack of a system thread that has ended",
     [](bool faulty) {
       // Static, so the event is still there after the thread that initialised it has ended.
       static KEVENT kept;
       KeSetEvent(eventOfAnEndedThread(faulty, &kept), IO_NO_INCREMENT, FALSE);
     },
     "rule: KeSetEvent on an event that lies in a stack frame that has returned \\(initialised by driver tarvobj\\)"},
    {"a timer in a user page",
     [](bool faulty) {
       static KTIMER timer;
       auto* page = static_cast<PKTIMER>(machine::Process::current().addressSpace().allocate(4096));
       // The static timer is initialised in both runs; what differs is the address handed to
       // KeCancelTimer.
       KeInitializeTimer(&timer);
       KeCancelTimer(faulty ? page : &timer);
     },
     "rule: KeCancelTimer on a timer that lies in a user page"},
    {"a wait on a freed event",
     [](bool faulty) {
       PKEVENT event = allocateEvent();
       // Starts signalled, so the wait of the sound run is satisfied at once.
       KeInitializeEvent(event, NotificationEvent, TRUE);
       if (faulty) {
         ExFreePoolWithTag(event, kTag);
       }
       // A time-out of zero makes the wait a poll, so the routine cannot hang whatever the state
       // of the event.
       LARGE_INTEGER now{};
       KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &now);
       if (!faulty) {
         ExFreePoolWithTag(event, kTag);
       }
     },
     "rule: KeWaitForSingleObject on an event that was freed with the storage that held it"},
};

class KernelObjectPointers : public ::testing::Test {
 protected:
  // The "threadsafe" style runs the test binary anew for the dying statement instead of just
  // forking, so threads of the parent do not disturb it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The scope makes "tarvobj" the current driver during the routine, which is how the messages come
// to name it. The scope closes before the driver is unloaded.
void run(const PointerCase& test, bool faulty) {
  nt::LoadedDriver driver("tarvobj", objectDriverEntry);
  {
    nt::DriverScope scope(driver.id());
    test.routine(faulty);
  }
  driver.unload();
}

TEST_F(KernelObjectPointers, APointerToNoLiveObjectIsABugCheckNamingTheDriver) {
  for (const PointerCase& test : kCases) {
    SCOPED_TRACE(test.what);
    // The pattern wants the bug check line followed directly by the rule, indented by four spaces.
    EXPECT_DEATH(run(test, true), std::string("BUG CHECK 0x000000C4 .*\n    ") + test.message);
  }
}

// The counterpart of the death test: it runs in the test process itself and shows that the fault,
// not the rest of the routine, sets off the bug check.
TEST_F(KernelObjectPointers, TheSameRoutineWithLiveObjectsRuns) {
  for (const PointerCase& test : kCases) {
    SCOPED_TRACE(test.what);
    run(test, false);
  }
}

// The request that the upper driver builds: pended by the lower one, completed later by the test.
PIRP gPended = nullptr;
// Static storage, so the completion can still signal the event and fill in the status block after
// sendAndReturn has returned.
KEVENT gKeptEvent;
IO_STATUS_BLOCK gKeptStatus;

// The dispatch routine of the upper driver: sends a request of its own down and returns without waiting for it,
// its event and status block in its own frame (faulty) or in storage that stays.
NTSTATUS sendAndReturn(testkit::DeviceStack& stack, PIRP irp, bool faulty) {
  KEVENT event;
  IO_STATUS_BLOCK status;
  // Both the event and the status block come from the same kind of storage: this frame when
  // faulty, the globals otherwise.
  PKEVENT usedEvent = faulty ? &event : &gKeptEvent;
  KeInitializeEvent(usedEvent, NotificationEvent, FALSE);
  PIRP request = IoBuildDeviceIoControlRequest(kControl, stack.lower(1), nullptr, 0, nullptr, 0, TRUE, usedEvent,
                                               faulty ? &status : &gKeptStatus);
  // Pending means that the lower driver kept the request, which still points at the event and
  // status block when this frame returns.
  EXPECT_EQ(IoCallDriver(stack.lower(1), request), STATUS_PENDING);
  // Completes the incoming request, not the one built here; that one stays open in gPended.
  return testkit::complete(irp, STATUS_SUCCESS);
}

// The order matters: send() runs both dispatch routines and returns, and the kept request is
// completed after that, when the frame of sendAndReturn no longer exists.
void pendThenComplete(bool faulty) {
  testkit::DeviceStack stack(2);
  stack.setHandler(0, [](PDEVICE_OBJECT, PIRP irp) {
    // A dispatch routine that returns STATUS_PENDING must also mark the request pending.
    IoMarkIrpPending(irp);
    gPended = irp;
    return STATUS_PENDING;
  });
  stack.setHandler(1, [&](PDEVICE_OBJECT, PIRP irp) { return sendAndReturn(stack, irp, faulty); });
  testkit::OriginatorIrp request(stack.top());
  request.send();
  testkit::complete(gPended, STATUS_SUCCESS);
  // Reached in the sound run: the completion has set the event, so its state reads 1.
  EXPECT_EQ(KeReadStateEvent(&gKeptEvent), 1);
}

TEST_F(KernelObjectPointers, ARequestCompletedAfterItsEventsFrameReturnedIsABugCheck) {
  EXPECT_DEATH(pendThenComplete(true),
               "BUG CHECK 0x000000C4 .*\n    rule: IoCompleteRequest on an event that lies in a stack frame that has "
               "returned \\(initialised by driver tarvtest1\\)\n.*\n.*\n    driver: tarvtest1\n");
  // The same sequence with the lasting storage must pass in this process.
  pendThenComplete(false);
}

}  // namespace
