/*
 * Checks how runProcess starts a program and waits for it, with a function installed as the
 * program and two named events to steer it. The program blocks until the release event is set and
 * reports its end through the other, so a test can tell whether runProcess returned before or
 * after that end. Each test has to start the program once, because TearDown releases it and then
 * waits without a limit for its end.
 */
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/LogSink.h"
#include "testing/VirtualTime.h"
#include "win32/Handles.h"
#include "win32/MachineFiles.h"
#include "win32/Messages.h"
#include "win32/Synchronization.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace {

constexpr char kProgram[] = "C:\\Windows\\System32\\waiter.exe";
constexpr UINT kRelease = WM_USER + 7;

// The program runs until the event "waiter.release" is set; it sets "waiter.ended" last.
DWORD waiter(const std::string&) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "waiter.release");
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, "waiter.ended");
  WaitForSingleObject(release, INFINITE);
  SetEvent(ended);
  CloseHandle(release);
  CloseHandle(ended);
  return 0;
}

// Opens the event by name, so the program can go on only after this thread has dispatched the
// message.
LRESULT releasingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRelease) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "waiter.release");
    SetEvent(release);
    CloseHandle(release);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class ProcessRunnerTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    win32::clearMachineFiles();
    win32::installProgram(kProgram, waiter);
    // Created before any program runs and held to the end, so the later calls with the same names
    // open these events. Both are manual-reset: once set they stay set, and a test and TearDown
    // can each see the same end.
    mRelease = CreateEventA(nullptr, TRUE, FALSE, "waiter.release");
    mEnded = CreateEventA(nullptr, TRUE, FALSE, "waiter.ended");
  }
  void TearDown() override {
    SetEvent(mRelease);
    // Waiting here keeps a program that a test left running from reaching into the next test's
    // events and files.
    EXPECT_EQ(WaitForSingleObject(mEnded, INFINITE), WAIT_OBJECT_0);
    CloseHandle(mRelease);
    CloseHandle(mEnded);
    win32::clearMachineFiles();
  }

  // The command line goes in as a writable buffer, hence the local string instead of a literal.
  static bool run(bool wait, bool pump) {
    std::string commandLine = "waiter";
    return runProcess(nullptr, commandLine.data(), wait, pump);
  }

  HANDLE mRelease = nullptr;
  HANDLE mEnded = nullptr;
};

TEST_F(ProcessRunnerTest, TheWaitDispatchesTheThreadsMessagesUntilTheProgramEnds) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = releasingProcedure;
  windowClass.lpszClassName = "Releasing";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  const HWND window = CreateWindowExA(0, "Releasing", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(PostMessageA(window, kRelease, 0, 0));
  // With pump false this call would never return: the program waits for the event that only the
  // window procedure sets, on this very thread.
  EXPECT_TRUE(run(true, true)) << "the program ends only once the posted message was dispatched";
  EXPECT_EQ(WaitForSingleObject(mEnded, 0), WAIT_OBJECT_0);
  DestroyWindow(window);
  UnregisterClassA("Releasing", nullptr);
}

TEST_F(ProcessRunnerTest, AQuitMessageEndsTheWaitAndIsLeftForTheCaller) {
  PostQuitMessage(7);
  EXPECT_TRUE(run(true, true));
  EXPECT_EQ(WaitForSingleObject(mEnded, 0), WAIT_TIMEOUT) << "the program goes on";
  MSG message;
  // Taking the message out proves that it was left in place, exit code included, and clears the
  // queue for the tests that follow.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 7u);
}

TEST_F(ProcessRunnerTest, WithoutWaitItReturnsWhileTheProgramRuns) {
  EXPECT_TRUE(run(false, false));
  EXPECT_EQ(WaitForSingleObject(mEnded, 0), WAIT_TIMEOUT);
}

TEST_F(ProcessRunnerTest, NothingToStartOrAnUnknownProgramFails) {
  EXPECT_FALSE(runProcess(nullptr, nullptr, true, true));
  std::string unknown = "\"C:\\Windows\\nowhere.exe\" /w1";
  // Emptied first so that the text found below comes from this failure.
  machine::LogSink::instance().clear();
  EXPECT_FALSE(runProcess(nullptr, unknown.data(), true, true));
  EXPECT_NE(machine::LogSink::instance().text().find("CreateProcessA failed (2): \"C:\\Windows\\nowhere.exe\" /w1"),
            std::string::npos);
  // The two failed calls started nothing, so this run also supplies the end that TearDown waits
  // for. The release comes first because a plain wait dispatches no message that could set it.
  SetEvent(mRelease);
  EXPECT_TRUE(run(true, false)) << "a plain wait for a program that ends at once";
}

}  // namespace
