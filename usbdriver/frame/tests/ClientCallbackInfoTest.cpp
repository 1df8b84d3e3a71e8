/*
 * Registers the calling thread and an event with a KeFile and checks what that does to the
 * thread's priority and when the event is set. The test thread is both client and observer: it
 * starts at priority 10, so 31 shows a boost and 10 shows that none happened or that it was
 * undone. The event resets itself, so a wait of zero both checks and consumes a signal, and the
 * same event can be checked again. Each test calls captureCaller before it registers, because the
 * file type given there decides whether a registration is accepted.
 */
#include "frame/ClientCallbackInfo.h"

#include <gtest/gtest.h>

#include <memory>

#include "frame/KeFile.h"
#include "machine/Event.h"
#include "machine/HandleTable.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/DriverContext.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "testing/MachineThreads.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

// A client thread of the test's own process with handles to it and to an event; every registration is closed by
// the time the fixture goes, so no reference stays.
class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() {
    mEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(mEvent, nullptr);
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it, so it is
    // duplicated into a real handle that names this thread.
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mThread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    mSelf = KeGetCurrentThread();
    KeSetPriorityThread(mSelf, 10);
  }
  ~RegistrationTest() override {
    // The same thread goes on to run later tests, so it must not keep the priority set here.
    KeSetPriorityThread(mSelf, kDefaultThreadPriority);
    CloseHandle(mThread);
    CloseHandle(mEvent);
  }

  // A handle of this process to the thread with only the given rights.
  HANDLE threadHandleWith(ACCESS_MASK access) {
    HANDLE handle = nullptr;
    // The options are 0, without DUPLICATE_SAME_ACCESS, because that flag would make the call
    // ignore the access mask.
    EXPECT_TRUE(
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, access, FALSE, 0));
    return handle;
  }

  nt::DriverId mDriver = nt::registerDriver("registration test", nullptr);
  // This has to follow mDriver, since members are initialized in the order of their declaration
  // and the scope needs the id.
  nt::DriverScope mScope{mDriver};
  HANDLE mEvent = nullptr;
  HANDLE mThread = nullptr;
  PKTHREAD mSelf = nullptr;
};

TEST_F(RegistrationTest, AnAudioClientIsBoostedSignalledAndGetsItsPriorityBackAtClose) {
  KeFile file;
  file.captureCaller(ClientFileType::asioStream, false, true, true);
  ASSERT_EQ(file.registerAudioClient(mThread, mEvent), STATUS_SUCCESS);
  EXPECT_EQ(KeQueryPriorityThread(mSelf), 31);

  // The value 12 lies between the recorded 10 and the boosted 31, so it tells the two effects
  // apart: the signal must raise 12 to 31, and the close must go back to 10 and not to 12.
  KeSetPriorityThread(mSelf, 12);
  file.signalAudioClient();
  EXPECT_EQ(KeQueryPriorityThread(mSelf), 31) << "the period signal boosts again";
  EXPECT_EQ(WaitForSingleObject(mEvent, 0), WAIT_OBJECT_0);

  file.closeClients();
  EXPECT_EQ(KeQueryPriorityThread(mSelf), 10) << "the priority recorded at registration comes back";
  file.signalAudioClient();
  EXPECT_EQ(WaitForSingleObject(mEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a closed registration is not set";
}

TEST_F(RegistrationTest, ASecondRegistrationKeepsTheFirstAndAZeroHandleUnregisters) {
  KeFile file;
  file.captureCaller(ClientFileType::singleInstanceStream, false, true, true);
  HANDLE otherEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(file.registerAudioClient(mThread, mEvent), STATUS_SUCCESS);
  // The second registration also answers STATUS_SUCCESS, so only the events show that it was
  // ignored: mEvent is set and otherEvent is not.
  ASSERT_EQ(file.registerAudioClient(mThread, otherEvent), STATUS_SUCCESS);
  file.signalAudioClient();
  EXPECT_EQ(WaitForSingleObject(mEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(otherEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The thread handle is still valid here; the null event handle alone ends the registration,
  // which restores priority 10 and stops the signals.
  ASSERT_EQ(file.registerAudioClient(mThread, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeQueryPriorityThread(mSelf), 10);
  file.signalAudioClient();
  EXPECT_EQ(WaitForSingleObject(mEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(otherEvent);
}

TEST_F(RegistrationTest, ANotificationClientIsSetByNotifyAndKeepsItsPriority) {
  KeFile file;
  file.captureCaller(ClientFileType::generic, false, true, true);
  ASSERT_EQ(file.registerNotificationClient(mThread, mEvent), STATUS_SUCCESS);
  EXPECT_EQ(KeQueryPriorityThread(mSelf), 10);
  file.notify(NotificationCode::kDeviceMode, 0);
  EXPECT_EQ(WaitForSingleObject(mEvent, 0), WAIT_OBJECT_0);
  file.closeClients();
  EXPECT_EQ(KeQueryPriorityThread(mSelf), 10);
}

TEST_F(RegistrationTest, RegistrationIsRefusedForAWeakHandleAForeignThreadAndAGenericFile) {
  HANDLE weak = threadHandleWith(THREAD_QUERY_INFORMATION);
  HANDLE weakEvent = nullptr;
  // SYNCHRONIZE allows waiting on the event but not setting it, which is what a registration
  // needs.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mEvent, GetCurrentProcess(), &weakEvent, SYNCHRONIZE, FALSE, 0));

  // The foreign thread has to stay alive while the cases run, so it waits on this event without a
  // deadline. The lambda holds its own shared pointer to the event.
  auto release = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  auto foreign = machine::Thread::start(machine::Process::create(), [release] {
    machine::wait(*release, machine::kNoDeadline);
    return 0u;
  });
  ASSERT_TRUE(foreign);
  // The handle goes into this process's own table, so it resolves here and the refusal can only
  // come from the thread belonging to another process.
  HANDLE foreignHandle = machine::Process::current().handles().insert(foreign);

  struct Case {
    const char* what;
    ClientFileType type;
    HANDLE thread;
    HANDLE event;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"thread handle without THREAD_SET_INFORMATION", ClientFileType::asioStream, weak, mEvent, STATUS_ACCESS_DENIED},
      {"event handle without EVENT_MODIFY_STATE", ClientFileType::asioStream, mThread, weakEvent, STATUS_ACCESS_DENIED},
      {"thread of another process", ClientFileType::asioStream, foreignHandle, mEvent, STATUS_ACCESS_DENIED},
      {"an event where a thread is expected", ClientFileType::asioStream, mEvent, mEvent, STATUS_OBJECT_TYPE_MISMATCH},
      {"a handle that is not open", ClientFileType::asioStream, reinterpret_cast<HANDLE>(0x7FF0), mEvent,
       STATUS_INVALID_HANDLE},
      {"a generic file", ClientFileType::generic, mThread, mEvent, STATUS_INVALID_DEVICE_REQUEST},
      {"a control file", ClientFileType::control, mThread, mEvent, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeFile file;
    file.captureCaller(c.type, false, true, true);
    EXPECT_EQ(file.registerAudioClient(c.thread, c.event), c.expected);
    EXPECT_EQ(KeQueryPriorityThread(mSelf), 10) << "nothing is boosted";
    // Signalling after the refusal shows that no half-made registration stayed behind, which the
    // status alone would not reveal.
    file.signalAudioClient();
    EXPECT_EQ(WaitForSingleObject(mEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  // The event must be set before the join, or the foreign thread would never finish.
  release->set();
  testkit::join(*foreign);
  machine::Process::current().handles().close(foreignHandle);
  CloseHandle(weakEvent);
  CloseHandle(weak);
}

}  // namespace
