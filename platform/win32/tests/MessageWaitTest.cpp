// Waiting for objects or for a message of the calling thread, in virtual time.
#include <gtest/gtest.h>

#include "TestWindows.h"
#include "testing/MachineThreads.h"

namespace {

using MessageWait = windowtest::WindowFixture;

TEST_F(MessageWait, AWaitingMessageEndsTheWaitAtOnce) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(PostMessageA(topLevel(), WM_USER, 0, 0));
  const machine::Ticks before = machine::Clock::now();
  // A message is reported as the index after the last handle: with one handle, WAIT_OBJECT_0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(machine::Clock::now(), before);
  // With no handles the message index is 0. The wait itself takes nothing from the queue.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0) << "still queued";
  PostQuitMessage(0);
  MSG message;
  // Taking WM_QUIT clears the quit flag, so neither it nor WM_USER can end the next wait.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT) << "queue emptied";
  CloseHandle(event);
}

TEST_F(MessageWait, ASignalledObjectOrTheTimeOutEndsIt) {
  HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, TRUE, nullptr)};
  // Here + 1 means events[1], which was created signalled; a message would be + 2.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  // A manual-reset event stays signalled after a wait, so it would end the next one at once.
  ResetEvent(events[1]);
  const machine::Ticks before = machine::Clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(machine::Clock::now() - before, 30 * machine::kTicksPerMillisecond);
  CloseHandle(events[0]);
  CloseHandle(events[1]);
}

TEST_F(MessageWait, AMessagePostedByAnotherThreadWakesTheWaiter) {
  HWND window = topLevel();
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The waiter is meant to be blocked already when the message arrives 20 ms later.
  HANDLE poster = testkit::startThread([window] {
    Sleep(20);
    return PostMessageA(window, WM_USER, 0, 0) ? DWORD{0} : DWORD{1};
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  testkit::joinThread(poster);
  CloseHandle(never);
}

TEST_F(MessageWait, RefusesWhatItDoesNotModel) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // Waiting for all is refused even though the event is signalled.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, 0), WAIT_FAILED);
  // The message needs an index of its own, so this many handles is one too many. The count has to
  // be refused before the array is read, since event is a single handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, &event, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x7777));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

}  // namespace
