/*
 * Covers the way from a folder name to a running control panel: the path is built first, the
 * command line adds the window and the device id to it, and the launch runs the program and waits
 * until it ends. The path and command line tests compare plain text. The protocol tests run on
 * virtual time with programs installed as functions, and read the log to see why a launch or a
 * found window was turned down. Machine files and the log are shared between tests, so they are
 * cleared around them.
 */
#include "ControlPanelLauncher.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "ControlPanelPath.h"
#include "devices/Vendor.h"
#include "machine/LogSink.h"
#include "testing/VirtualTime.h"
#include "win32/Handles.h"
#include "win32/MachineFiles.h"
#include "win32/Synchronization.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace {

// The path the default folder gives. The last test installs its program here, so the launcher has
// to build exactly this text to find it.
constexpr char kPath[] = "C:\\Windows\\Tarvik\\tarvpan.exe";

// Makes a handle from a bare number; no window exists behind it.
HWND windowAt(uintptr_t value) {
  return reinterpret_cast<HWND>(value);
}

std::string commandLineOf(HWND window, uint64_t deviceId) {
  TextBuffer commandLine(0);
  EXPECT_TRUE(panelCommandLine(kPath, window, deviceId, commandLine));
  return commandLine.data();
}

TEST(PanelCommandLine, HoldsTheQuotedPathAndTheArgumentsGiven) {
  const std::string quoted = std::string("\"") + kPath + "\"";
  // The handle is written with as many hex digits as a pointer has, padded with zeros: 0x10010
  // becomes 16 digits in a 64-bit build and 8 in a 32-bit one.
  const std::string window = sizeof(void*) == 8 ? " /w0000000000010010" : " /w00010010";
  struct Case {
    HWND window;
    uint64_t deviceId;
    std::string expected;
  };
  // A null window or an id of 0 leaves its argument out. The id takes 16 digits in either build,
  // and the window comes before it.
  for (const Case& c : {Case{nullptr, 0, quoted}, Case{windowAt(0x10010), 0, quoted + window},
                        Case{nullptr, 0xABCDEF, quoted + " /i0000000000ABCDEF"},
                        Case{windowAt(0x10010), 0xF00B001122334455ull, quoted + window + " /iF00B001122334455"}}) {
    EXPECT_EQ(commandLineOf(c.window, c.deviceId), c.expected);
  }
}

TEST(PanelCommandLine, OnlyVostrelDevicesPassTheirId) {
  EXPECT_TRUE(passesDeviceIdToPanel(vendorId(Vendor::Vostrel)));
  EXPECT_FALSE(passesDeviceIdToPanel(vendorId(Vendor::Varnel)));
  EXPECT_FALSE(passesDeviceIdToPanel(0));
}

TEST(ControlPanelPath, LiesInTheFolderBelowTheWindowsDirectory) {
  EXPECT_STREQ(controlPanelPath(nullptr).get(), kPath);
}

TEST(ControlPanelPath, ThePlaceholderMeansTheModulesFolder) {
  char program[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
  std::string expected(program);
  // Cuts behind the last backslash and keeps it, so the file name can be appended directly.
  expected.erase(expected.rfind('\\') + 1);
  EXPECT_EQ(std::string(controlPanelPath(nullptr, kDriverFolderPlaceholder).get()), expected + "tarvpan.exe");
}

TEST(ControlPanelPath, AFolderLongerThanTheFirstBufferIsBuilt) {
  // 300 characters are more than MAX_PATH (260); the whole path is 11 + 300 + 12 = 323 characters
  // long.
  const std::string folder(300, 'f');
  EXPECT_EQ(std::string(controlPanelPath(nullptr, folder.c_str()).get()),
            std::string("C:\\Windows\\").append(folder).append("\\tarvpan.exe"));
}

TEST(ControlPanelPath, NoModuleNameGivesNoPath) {
  // The number is no loaded module, so its file name can't be fetched, and the result is null
  // rather than a partial path.
  EXPECT_EQ(controlPanelPath(reinterpret_cast<HMODULE>(uintptr_t{0x1234}), kDriverFolderPlaceholder), nullptr);
}

class PanelProtocolTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    // The sink outlives each test, so old lines could otherwise satisfy the searches below.
    machine::LogSink::instance().clear();
    win32::clearMachineFiles();
  }
  void TearDown() override { win32::clearMachineFiles(); }

  // A window titled like the panel, made by this process (which started no panel).
  static HWND squatterWindow() {
    // A window class name can be registered only once per process, so the atom is kept for later
    // calls.
    static ATOM atom = [] {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = DefWindowProcA;
      windowClass.lpszClassName = "Squatter";
      return RegisterClassA(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    return CreateWindowExA(0, "Squatter", kPanelName, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(PanelProtocolTest, ANamedMutexAndWindowOfSomeoneElseAreNotTheRunningPanel) {
  // The mutex name and the window title both match the panel, so neither of them alone may count
  // as proof that it runs.
  HANDLE squatted = CreateMutexA(nullptr, FALSE, kPanelName);
  const HWND window = squatterWindow();
  ASSERT_NE(window, nullptr);
  HANDLE mutex = nullptr;
  // The answer is false, but the mutex handle is still set, and the caller has to close it.
  EXPECT_FALSE(isControlPanelRunning(&mutex, windowAt(0x10010)));
  EXPECT_NE(mutex, nullptr) << "the opened mutex goes to the caller";
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE)) << "no host window is sent to it";
  EXPECT_NE(machine::LogSink::instance().text().find("is not the started panel"), std::string::npos);
  DestroyWindow(window);
  CloseHandle(mutex);
  CloseHandle(squatted);
}

TEST_F(PanelProtocolTest, AMissingPanelProgramFailsTheLaunchWithALogLine) {
  // SetUp removed all machine files, so no program lies at the path and CreateProcessA fails with
  // error 2, file not found.
  EXPECT_FALSE(launchControlPanel(nullptr, 0, nullptr));
  EXPECT_NE(machine::LogSink::instance().text().find("ERROR runProcess CreateProcessA failed (2)"), std::string::npos)
      << machine::LogSink::instance().text();
}

TEST_F(PanelProtocolTest, AStartedPanelGetsTheCommandLineAndTheLaunchWaitsForItsEnd) {
  std::string received;
  // The function plays the program: it gets the command line, and its return value is the exit
  // code. It writes to a local of this test, which works because the launch waits for its end.
  win32::installProgram(kPath, [&](const std::string& commandLine) -> DWORD {
    received = commandLine;
    return 0;
  });
  EXPECT_TRUE(launchControlPanel(windowAt(0x10010), 0x42, nullptr));
  EXPECT_EQ(received, commandLineOf(windowAt(0x10010), 0x42)) << "set before the launch returned";
}

}  // namespace
