// Messages: posting and taking, filters, the quit flag, translation, and sending within and across threads in
// virtual time.
#include <gtest/gtest.h>

#include <atomic>

#include "TestWindows.h"
#include "testing/MachineThreads.h"

namespace {

using windowtest::Recorder;
using Messages = windowtest::WindowFixture;

TEST_F(Messages, PostedMessagesComeOldestFirstThroughTheFilter) {
  HWND a = topLevel();
  HWND b = topLevel();
  ASSERT_EQ(PostMessageA(a, WM_USER + 1, 1, 10), TRUE);
  ASSERT_EQ(PostMessageA(b, WM_USER + 2, 2, 20), TRUE);
  ASSERT_EQ(PostMessageA(nullptr, WM_USER + 3, 3, 30), TRUE);
  MSG message{};
  // The window filter passes over the older message for a, and PM_NOREMOVE leaves b's message
  // queued for the GetMessageA below.
  ASSERT_EQ(PeekMessageA(&message, b, 0, 0, PM_NOREMOVE), TRUE);
  EXPECT_EQ(message.message, WM_USER + 2u);
  // A window handle of -1 selects only messages posted with no window, so the two older ones are
  // skipped.
  ASSERT_EQ(PeekMessageA(&message, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE), TRUE);
  EXPECT_EQ(message.message, WM_USER + 3u);
  EXPECT_EQ(message.hwnd, nullptr);
  // Equal bounds select a single message number, which takes b's message ahead of the older one
  // for a.
  ASSERT_EQ(GetMessageA(&message, nullptr, WM_USER + 2, WM_USER + 2), TRUE);
  EXPECT_EQ(message.hwnd, b);
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.hwnd, a);
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_EQ(message.lParam, 10);
  EXPECT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), FALSE);
  EXPECT_EQ(PostMessageA(reinterpret_cast<HWND>(0x8), WM_USER, 0, 0), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Messages, QuitComesAfterThePostedMessagesWhateverTheFilter) {
  HWND window = topLevel();
  // The quit request is a flag and not a queue entry, so the WM_USER posted after it is still
  // delivered first.
  PostQuitMessage(3);
  PostMessageA(window, WM_USER, 0, 0);
  MSG message{};
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.message, WM_USER);
  // Looking with PM_NOREMOVE must not clear the flag; the next GetMessageA still has to find it.
  ASSERT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE), TRUE);
  EXPECT_EQ(message.message, WM_QUIT);
  // The filter admits only WM_USER for this window, yet quit comes through, with the exit code 3
  // in wParam.
  EXPECT_EQ(GetMessageA(&message, window, WM_USER, WM_USER), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
  // Taking WM_QUIT once used up the flag.
  EXPECT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), FALSE);

  // A WM_QUIT posted like any other message ends GetMessageA too; WindowThread::stop relies on
  // this.
  PostMessageA(window, WM_QUIT, 4, 0);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.wParam, 4u);
}

TEST_F(Messages, GetMessageFails) {
  MSG message{};
  // Failure is -1, which counts as true in a bare condition, so a message loop has to test for >
  // 0.
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageA(&message, reinterpret_cast<HWND>(0x8), 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // The forced failure lasts for one call and must not consume the posted message, which the
  // second call returns.
  win32::failNextGetMessage();
  PostMessageA(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
}

TEST_F(Messages, DispatchCallsTheWindowProcedure) {
  Recorder recorder;
  recorder.handler = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_USER) {
      return static_cast<LRESULT>(wParam * 2);
    }
    return std::nullopt;
  };
  HWND window = topLevel(&recorder);
  const MSG message{window, WM_USER, 21, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&message), 42);
  // With no window there is no procedure to call, so the result is 0 and not 42.
  const MSG threadMessage{nullptr, WM_USER, 21, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&threadMessage), 0);
  EXPECT_EQ(SendMessageA(window, WM_USER, 5, 0), 10);
  EXPECT_EQ(CallWindowProcA(windowtest::recordingProc, window, WM_USER, 1, 0), 2);
  EXPECT_EQ(CallWindowProcA(nullptr, window, WM_USER, 1, 0), 0);
}

TEST_F(Messages, TranslateMessagePostsCharacters) {
  HWND window = topLevel();
  struct Case {
    WPARAM key;
    bool shift;
    WPARAM character;  // 0: nothing posted
  };
  // Letters follow the shift state, a digit and Escape give their own code, and Shift alone gives
  // no character.
  for (const Case& c : {Case{'A', false, 'a'}, Case{'A', true, 'A'}, Case{'7', false, '7'},
                        Case{VK_ESCAPE, false, VK_ESCAPE}, Case{VK_SHIFT, false, 0}}) {
    // The shift state is read from the key state set here; the key message carries nothing about
    // it.
    win32::setKeyState(VK_SHIFT, c.shift);
    const MSG key{window, WM_KEYDOWN, c.key, 0, 0, {0, 0}};
    EXPECT_EQ(TranslateMessage(&key), c.character != 0 ? TRUE : FALSE);
    MSG posted{};
    // Removing the character leaves the queue empty for the next case.
    EXPECT_EQ(PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE), c.character != 0 ? TRUE : FALSE);
    if (c.character != 0) {
      EXPECT_EQ(posted.message, WM_CHAR);
      EXPECT_EQ(posted.wParam, c.character);
    }
  }
  win32::clearKeyState();
}

TEST_F(Messages, DefaultProcedureClosesByDestroying) {
  HWND window = topLevel();
  // The window is destroyed before SendMessageA returns, so IsWindow can be checked at once.
  EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(IsWindow(window), FALSE);
}

// A thread that owns a window and pumps its messages until WM_QUIT; the window echoes WM_USER's wParam + 1 and,
// for WM_USER + 1, first sends WM_USER + 2 back to the window whose handle lParam carries.
class WindowThread {
 public:
  // Returns only after the worker has set mWindow, so window() and stop() can use it. The recorder
  // is held by reference and must outlive this object.
  explicit WindowThread(Recorder& recorder) {
    mReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    mThread = testkit::startThread([this, &recorder] {
      // Created on the worker, because a window's messages go to the thread that created it.
      mWindow = CreateWindowExA(0, windowtest::kClassName, "worker", 0, 0, 0, 10, 10, nullptr, nullptr,
                                windowtest::testInstance(), &recorder);
      SetEvent(mReady);
      MSG message;
      // Ends on WM_QUIT (0) and on failure (-1) alike.
      while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
      }
      DestroyWindow(mWindow);
      return DWORD{0};
    });
    WaitForSingleObject(mReady, INFINITE);
  }
  // stop() clears mThread, so a thread already stopped is not joined twice.
  ~WindowThread() {
    if (mThread != nullptr) {
      stop();
    }
    CloseHandle(mReady);
  }
  void stop() {
    // Posted to the window because PostQuitMessage would set the flag of the calling thread, not
    // of the worker.
    PostMessageA(mWindow, WM_QUIT, 0, 0);
    testkit::joinThread(mThread);
    mThread = nullptr;
  }
  HWND window() const { return mWindow; }

 private:
  HANDLE mReady = nullptr;
  HANDLE mThread = nullptr;
  HWND mWindow = nullptr;
};

std::optional<LRESULT> echo(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    return static_cast<LRESULT>(wParam + 1);
  }
  if (message == WM_USER + 1) {
    // This runs on the worker while the first sender is still waiting. Adding 100 shows that the
    // nested answer came back through here.
    return SendMessageA(reinterpret_cast<HWND>(lParam), WM_USER + 2, 0, 0) + 100;
  }
  return std::nullopt;
}

TEST_F(Messages, SendingToAnotherThreadWaitsForItsAnswerInVirtualTime) {
  Recorder remote;
  remote.handler = echo;
  WindowThread worker(remote);
  const machine::Ticks before = machine::Clock::now();
  EXPECT_EQ(SendMessageA(worker.window(), WM_USER, 41, 0), 42);
  // The whole exchange between the threads takes no virtual time.
  EXPECT_EQ(machine::Clock::now(), before);
  EXPECT_EQ(win32::windowSnapshot(worker.window()).threadId == GetCurrentThreadId(), false);
}

TEST_F(Messages, TheWaitingSenderAnswersMessagesSentToIt) {
  Recorder local;
  local.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_USER + 2) {
      return 5;
    }
    return std::nullopt;
  };
  // This window belongs to the test thread, which will be waiting inside SendMessageA when WM_USER
  // + 2 arrives. Unless it answers from there, both threads wait for each other.
  HWND mine = topLevel(&local);
  Recorder remote;
  remote.handler = echo;
  WindowThread worker(remote);
  // The worker sends WM_USER + 2 to mine, gets 5 and returns 5 + 100 = 105.
  EXPECT_EQ(SendMessageA(worker.window(), WM_USER + 1, 0, reinterpret_cast<LPARAM>(mine)), 105);
  EXPECT_TRUE(local.got(WM_USER + 2));
}

TEST_F(Messages, TheWindowsOfAThreadThatEndedAreGone) {
  HWND orphan = nullptr;
  HANDLE thread = testkit::startThread([&] {
    orphan = CreateWindowExA(0, windowtest::kClassName, "orphan", 0, 0, 0, 10, 10, nullptr, nullptr,
                             windowtest::testInstance(), nullptr);
    return DWORD{0};
  });
  // The join also makes it safe to read orphan, which the other thread wrote.
  testkit::joinThread(thread);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(IsWindow(orphan), FALSE);
  EXPECT_EQ(SendMessageA(orphan, WM_USER, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Messages, ASenderIsReleasedWhenTheWindowThreadEndsWithoutAnswering) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Recorder remote;
  remote.handler = echo;
  HWND window = nullptr;
  HANDLE thread = testkit::startThread([&] {
    window = CreateWindowExA(0, windowtest::kClassName, "leaving", 0, 0, 0, 10, 10, nullptr, nullptr,
                             windowtest::testInstance(), &remote);
    SetEvent(ready);
    // The thread sleeps without taking messages and then ends, so the send below can finish only
    // through the thread's end.
    Sleep(100);
    return DWORD{0};
  });
  WaitForSingleObject(ready, INFINITE);
  EXPECT_EQ(SendMessageA(window, WM_USER, 1, 0), 0);
  EXPECT_FALSE(remote.got(WM_USER));
  testkit::joinThread(thread);
  CloseHandle(ready);
}

TEST_F(Messages, ASendWithADeadlineGivesUpOnAThreadThatDoesNotPump) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Recorder remote;
  remote.handler = echo;
  HWND window = nullptr;
  HANDLE thread = testkit::startThread([&] {
    window = CreateWindowExA(0, windowtest::kClassName, "busy", 0, 0, 0, 10, 10, nullptr, nullptr,
                             windowtest::testInstance(), &remote);
    SetEvent(ready);
    // Holds the thread away from its queue until the sender has given up.
    WaitForSingleObject(go, INFINITE);
    MSG message;
    // Taking messages now would deliver a sent message that was still pending, so this shows that
    // the abandoned one was withdrawn.
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    DestroyWindow(window);
    return DWORD{0};
  });
  WaitForSingleObject(ready, INFINITE);
  const machine::Ticks before = machine::Clock::now();
  LRESULT result = 0;
  EXPECT_FALSE(win32::sendMessageWithin(window, WM_USER, 1, 0, 250, &result));
  // The sender waits for exactly its 250 ms, measured before go lets the thread continue.
  EXPECT_EQ(machine::Clock::now() - before, 250 * machine::kTicksPerMillisecond);
  SetEvent(go);
  testkit::joinThread(thread);
  EXPECT_FALSE(remote.got(WM_USER));
  CloseHandle(go);
  CloseHandle(ready);
}

}  // namespace
