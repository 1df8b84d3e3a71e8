// The control panel opened by a host's controlPanel call: tarvasi_x64 loaded through COM in a client process starts
// the machine's panel program once, brings it forward on a second request while the first launch waits (the host's
// messages are dispatched meanwhile), trusts no window of another process that carries the panel's names, starts a
// new panel once the old one has gone, and reports a panel program that is not installed as an error.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Panel.h"
#include "PanelJournal.h"
#include "RegServer.h"
#include "asio/Asio.h"
#include "asio/AsioHost.h"
#include "com/ComApi.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"
#include "win32/Handles.h"
#include "win32/MachineFiles.h"
#include "win32/Messages.h"
#include "win32/Processes.h"
#include "win32/Synchronization.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace {

// Each test runs a host in a process of its own and follows it through the panel journal, which
// records the panel's sessions and the requests each one received. The panel program must be
// installed before a PanelHost is constructed, because the host starts calling controlPanel at
// once. That call lasts as long as the panel it started, so a test closes the panel before it
// joins the host, and reads the host's results only after the join.
constexpr char kDriverPath[] = "C:\\Program Files\\Tarvik\\tarvasi_x64.dll";
constexpr char kPanelName[] = "Tarvik";
constexpr UINT kPanelMessage = WM_USER + 12;
// Posted to the host window: the user asks for the control panel again.
constexpr UINT kAskAgain = WM_USER + 100;
// Both sides of the impostor's start-up create the event under this name; whichever comes second
// opens the one that exists.
constexpr char kImpostorReady[] = "PanelTest.ImpostorReady";

using panel::PanelJournal;
using panel::PanelSession;
using Sessions = std::vector<PanelSession>;

// A host in a client process: the driver created through COM and initialised with the host's window; it calls
// controlPanel launches times in a row, and once more for each kAskAgain its window receives.
class PanelHost {
 public:
  // The process is started in the body, when all members are constructed, since run uses members
  // declared after mThread. It captures this, so join has to come before the host is destroyed.
  explicit PanelHost(int launches) : mLaunches(launches) {
    mThread = testkit::startInOtherProcess([this] { return run(); });
  }
  // Waits for the host's end; its exit code is 0 when it ran.
  DWORD join() { return testkit::joinProcessThread(mThread); }

  // Null until run has created the window. Once panelUp has returned it is set, because run stores
  // it before the first controlPanel call.
  HWND window() const { return mWindow.load(); }
  const std::vector<ASIOError>& launchResults() const { return mLaunchResults; }
  const std::vector<ASIOError>& againResults() const { return mAgainResults; }

 private:
  // run has no message loop of its own, so a posted kAskAgain is dispatched only while a
  // controlPanel call waits for its panel. The second call therefore runs nested inside the first,
  // on the same thread.
  static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAskAgain) {
      auto* host = reinterpret_cast<PanelHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
      host->mAgainResults.push_back(host->mDriver->controlPanel());
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  // Exit codes: 1 when COM fails to initialise, 2 when there is not exactly one installed driver
  // or it cannot be created, 0 otherwise. What controlPanel returned does not affect the code.
  DWORD run() {
    if (CoInitialize(nullptr) != S_OK) {
      return 1;
    }
    const std::vector<asiohost::InstalledDriver> drivers = asiohost::installedDrivers();
    if (drivers.size() != 1 || asiohost::createDriver(drivers[0], &mDriver) != S_OK) {
      return 2;
    }
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = "PanelTestHost";
    RegisterClassA(&windowClass);
    const HWND window = CreateWindowExA(0, "PanelTestHost", "Host", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                        nullptr, nullptr, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Published only after the user data is set, so a kAskAgain posted to this window finds its
    // host.
    mWindow.store(window);
    mDriver->init(window);
    for (int i = 0; i < mLaunches; ++i) {
      mLaunchResults.push_back(mDriver->controlPanel());
    }
    // The driver goes before COM is uninitialised, while its module is still sure to be loaded.
    mDriver->Release();
    DestroyWindow(window);
    CoUninitialize();
    return 0;
  }

  const int mLaunches;
  std::shared_ptr<machine::Thread> mThread;
  std::atomic<HWND> mWindow{nullptr};
  IASIO* mDriver = nullptr;
  std::vector<ASIOError> mLaunchResults;  // read after join
  std::vector<ASIOError> mAgainResults;
};

// A program in another process that takes the panel's mutex and window names and counts the panel messages its
// window receives until it is closed.
class Impostor {
 public:
  // Returns only when the impostor's mutex and window exist, so a host constructed afterwards
  // meets them on its first call. The event is manual-reset and this handle stays open over the
  // wait, so the signal is kept even if it is set before the wait begins.
  Impostor() {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kImpostorReady);
    mThread = testkit::startInOtherProcess([this] { return run(); });
    EXPECT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    CloseHandle(ready);
  }
  // Closes its window; the panel messages it received.
  DWORD close() {
    // WM_CLOSE makes the default procedure destroy the window, WM_DESTROY posts the quit message,
    // and the ended loop returns the count as the exit code. Messages posted earlier are ahead in
    // the queue and still counted.
    PostMessageA(mWindow.load(), WM_CLOSE, 0, 0);
    return testkit::joinProcessThread(mThread);
  }

 private:
  static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  DWORD run() {
    // Owned from creation and held until the loop ends; a mutex must be released by the thread
    // that owns it.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kPanelName);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = "TarvpanFrame";
    RegisterClassA(&windowClass);
    mWindow.store(CreateWindowExA(0, "TarvpanFrame", kPanelName, WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr));
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kImpostorReady);
    SetEvent(ready);
    CloseHandle(ready);
    DWORD panelMessages = 0;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      panelMessages += message.message == kPanelMessage ? 1 : 0;
      DispatchMessageA(&message);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return panelMessages;
  }

  std::shared_ptr<machine::Thread> mThread;
  std::atomic<HWND> mWindow{nullptr};
};

// Registers the driver as an installation would, so that the host finds it among the installed
// ones. The panel program is left to each test, as one of them needs it missing.
class AsioPanelSystemTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::Registry::instance().clear();
    machine::LogSink::instance().clear();
    // Has to precede installModuleFile, or the driver image would be removed again.
    win32::clearMachineFiles();
    PanelJournal::instance().clear();
    win32::installModuleFile(kDriverPath, TARVASI_IMAGE);
    regserver::installRegServer();
    ASSERT_EQ(regsvr32(), regserver::kSucceeded) << log();
  }
  void TearDown() override {
    win32::clearMachineFiles();
    machine::Registry::instance().clear();
  }

  // Registers the driver in a process and returns its exit code, or 0xFFFF when the process could
  // not be started. The path is quoted because it contains a space.
  static DWORD regsvr32() {
    std::string commandLine = std::string("regsvr32 /s \"") + kDriverPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      return 0xFFFF;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }
  static std::string log() { return machine::LogSink::instance().text(); }

  // Waits until panel index has its window up; its session.
  static PanelSession panelUp(std::size_t index) {
    EXPECT_TRUE(PanelJournal::instance().waitFor([&](const Sessions& all) {
      return all.size() > index && all[index].window != nullptr;
    })) << log();
    // A copy as of now: requests that arrive later are not in it, so tests fetch the sessions
    // again. If the wait failed and the session is missing, at throws instead of reading past the
    // end.
    return PanelJournal::instance().sessions().at(index);
  }
  // Waits for at least count requests; a test that needs an exact number checks it afterwards.
  static void expectRequests(std::size_t index, std::size_t count) {
    EXPECT_TRUE(PanelJournal::instance().waitFor([&](const Sessions& all) {
      return all.size() > index && all[index].requests.size() >= count;
    })) << log();
  }
  static void closePanel(const PanelSession& session) { EXPECT_TRUE(PostMessageA(session.window, WM_CLOSE, 0, 0)); }
};

TEST_F(AsioPanelSystemTest, ThePanelStartsOnceAndASecondRequestBringsTheSameOneForward) {
  panel::installPanel();
  PanelHost host(1);
  const PanelSession started = panelUp(0);
  ASSERT_TRUE(started.arguments);
  EXPECT_EQ(started.arguments->hostWindow, reinterpret_cast<std::uintptr_t>(host.window()))
      << "the host window in this build's width: " << started.commandLine;
  EXPECT_FALSE(started.arguments->deviceId) << "no device, no id";

  ASSERT_TRUE(PostMessageA(host.window(), kAskAgain, 0, 0)) << "dispatched while the first launch waits";
  expectRequests(0, 1);
  const Sessions sessions = PanelJournal::instance().sessions();
  ASSERT_EQ(sessions.size(), 1u) << "no second panel";
  ASSERT_EQ(sessions[0].requests.size(), 1u);
  EXPECT_EQ(sessions[0].requests[0].wParam, 1u);
  EXPECT_EQ(sessions[0].requests[0].hostWindow, reinterpret_cast<LPARAM>(host.window()));

  closePanel(started);
  ASSERT_EQ(host.join(), 0u);
  EXPECT_EQ(host.launchResults(), std::vector<ASIOError>{ASE_OK}) << "the launch ends with the panel";
  EXPECT_EQ(host.againResults(), std::vector<ASIOError>{ASE_OK});
  EXPECT_TRUE(PanelJournal::instance().sessions()[0].ended);
  EXPECT_EQ(PanelJournal::instance().sessions().size(), 1u);
}

TEST_F(AsioPanelSystemTest, APanelThatHasGoneIsStartedAnew) {
  panel::installPanel();
  PanelHost host(2);
  const PanelSession first = panelUp(0);
  closePanel(first);
  // Closing the first panel lets the host's first call return, and its loop then makes the second
  // call, which appears as session 1.
  const PanelSession second = panelUp(1);
  EXPECT_NE(second.processId, first.processId);
  EXPECT_TRUE(PanelJournal::instance().sessions()[0].ended);
  closePanel(second);
  ASSERT_EQ(host.join(), 0u);
  EXPECT_EQ(host.launchResults(), (std::vector<ASIOError>{ASE_OK, ASE_OK}));
  for (const PanelSession& session : PanelJournal::instance().sessions()) {
    EXPECT_TRUE(session.requests.empty());
  }
}

TEST_F(AsioPanelSystemTest, AWindowOfAnotherProcessWithThePanelsNamesIsNotUsed) {
  panel::installPanel();
  // Constructed before the host, so the names are already taken when the driver first looks for a
  // panel.
  Impostor impostor;
  PanelHost host(1);
  const PanelSession started = panelUp(0);
  ASSERT_TRUE(PostMessageA(host.window(), kAskAgain, 0, 0));
  expectRequests(0, 1);
  EXPECT_EQ(PanelJournal::instance().sessions().size(), 1u) << "the request went to the started panel";
  closePanel(started);
  ASSERT_EQ(host.join(), 0u);
  EXPECT_EQ(host.launchResults(), std::vector<ASIOError>{ASE_OK});
  EXPECT_EQ(host.againResults(), std::vector<ASIOError>{ASE_OK});
  // Closed after the host has ended, so anything the host posted to this window is already queued
  // and counted.
  EXPECT_EQ(impostor.close(), 0u) << "the impostor was sent no host window";
  EXPECT_NE(log().find("is not the started panel"), std::string::npos) << log();
}

TEST_F(AsioPanelSystemTest, AMissingPanelProgramIsAnErrorAndALogLine) {
  PanelHost host(1);
  // No panel has to be closed here: the failed launch returns by itself. The host still exits with
  // 0, as the error is in its launch results.
  ASSERT_EQ(host.join(), 0u);
  EXPECT_EQ(host.launchResults(), std::vector<ASIOError>{ASE_HWMalfunction});
  EXPECT_NE(log().find("ERROR runProcess CreateProcessA failed (2): \"C:\\Windows\\Tarvik\\tarvpan.exe\""),
            std::string::npos)
      << log();
  EXPECT_TRUE(PanelJournal::instance().sessions().empty());
}

}  // namespace
