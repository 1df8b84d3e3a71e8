/*
 * Checks how programs are started and what they see of themselves. The fixture installs a probe
 * program whose body is a lambda; when a test starts it through CreateProcessA, it records its
 * command line, process id, path and priority class in the fixture. The run helper waits for the
 * program to end, so a test may read that record as soon as it returns. Other cases cover failed
 * starts, the user token a child receives, priority classes, and the Windows folder call.
 */
#include "win32/Processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "machine/Process.h"
#include "testing/MachineThreads.h"
#include "win32/MachineFiles.h"
#include "win32/Modules.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

// What the probe program saw of itself.
struct Seen {
  std::string commandLine;
  DWORD processId = 0;
  std::string programPath;
  DWORD priorityClass = 0;
};

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed files outlive a fixture, so each test starts from an empty set.
    win32::clearMachineFiles();
    // The lambda writes through this, so the program must not outlive the fixture: run waits for
    // its end, and TearDown removes the installation.
    win32::installProgram("C:\\Tools\\Probe.exe", [this](const std::string& commandLine) -> DWORD {
      mSeen.commandLine = commandLine;
      mSeen.processId = GetCurrentProcessId();
      char path[MAX_PATH] = {};
      GetModuleFileNameA(nullptr, path, MAX_PATH);
      mSeen.programPath = path;
      mSeen.priorityClass = GetPriorityClass(GetCurrentProcess());
      return 7;
    });
    win32::installModuleFile("C:\\Tools\\Library.dll", "/nowhere.so");
  }
  void TearDown() override { win32::clearMachineFiles(); }

  // Starts the command line and waits for the program's end; its exit code, or the error of CreateProcessA.
  static DWORD run(std::string commandLine, const char* application = nullptr) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessA takes a writable command line, which is why run has its own copy of the
    // string. An empty one is passed as null, leaving the application name to stand in for it.
    if (!CreateProcessA(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
      // The offset keeps errors apart from exit codes: ERROR_FILE_NOT_FOUND becomes 0x10002, while
      // a program that returns 2 gives plain 2.
      return 0x10000 + GetLastError();
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &exitCode));
    EXPECT_NE(info.dwProcessId, GetCurrentProcessId());
    // The caller owns both handles, the thread's as well as the process's.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return exitCode;
  }

  Seen mSeen;
};

TEST_F(Processes, AProgramRunsInItsOwnProcessWithItsCommandLine) {
  EXPECT_EQ(run("\"c:\\tools\\probe.exe\" /w00001234 /i0000000000000001"), 7u);
  EXPECT_EQ(mSeen.commandLine, "\"c:\\tools\\probe.exe\" /w00001234 /i0000000000000001");
  EXPECT_NE(mSeen.processId, GetCurrentProcessId());
  // The path has the spelling used at installation, not the lower case of the command line.
  EXPECT_EQ(mSeen.programPath, "C:\\Tools\\Probe.exe");
  EXPECT_EQ(mSeen.priorityClass, NORMAL_PRIORITY_CLASS);
  // The missing .exe is supplied for the lookup, but the program's command line stays as the
  // application name was given.
  EXPECT_EQ(run("", "C:\\Tools\\Probe"), 7u);
  EXPECT_EQ(mSeen.commandLine, "C:\\Tools\\Probe");
}

TEST_F(Processes, ProgramsThatDoNotStart) {
  struct Case {
    std::string commandLine;
    DWORD result;
  };
  // The last row is 19 + 32767 = 32786 characters long, more than a command line may have, so it
  // is refused although the program exists.
  const Case cases[] = {
      {"\"C:\\Tools\\tarvpan.exe\" /w1", 0x10000 + ERROR_FILE_NOT_FOUND},
      {"probe.exe", 0x10000 + ERROR_FILE_NOT_FOUND},  // not in a folder searched
      {"C:\\Tools\\Library.dll", 0x10000 + ERROR_BAD_EXE_FORMAT},
      {"C:\\Tools\\Probe.exe " + std::string(32767, 'x'), 0x10000 + ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine.substr(0, 40));
    EXPECT_EQ(run(c.commandLine), c.result);
  }
  PROCESS_INFORMATION info{};
  char line[] = "C:\\Tools\\Probe.exe";
  // The line names a program that exists; the missing startup information alone makes the call
  // fail.
  EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Processes, AStandardUsersChildRunsAsAStandardUser) {
  win32::installProgram("C:\\Windows\\System32\\whoami.exe", [](const std::string&) -> DWORD {
    return machine::Process::current().token() == machine::Process::Token::administrator ? 1 : 2;
  });
  // Found by its bare name, without folder or extension, because it is installed in the system
  // folder.
  EXPECT_EQ(run("whoami"), 1u);
  DWORD result = 0;
  // The child takes the token of the process that starts it, so run itself has to be called from a
  // standard user's process.
  testkit::runIn(machine::Process::create(machine::Process::Token::standardUser), [&] { result = run("whoami"); });
  EXPECT_EQ(result, 2u);
}

TEST_F(Processes, PriorityClassesAreRecordedPerProcess) {
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x1234));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The parent is at realtime priority here, yet its child starts at normal.
  EXPECT_EQ(run("C:\\Tools\\Probe.exe"), 7u);
  EXPECT_EQ(mSeen.priorityClass, NORMAL_PRIORITY_CLASS);
  // The test process is shared with whatever tests run after this one, so its class is put back.
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));

  testkit::runIn(machine::Process::create(machine::Process::Token::standardUser), [] {
    // Without the right to realtime priority the call still succeeds, but the class recorded is
    // the next lower one.
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
  });
  EXPECT_EQ(GetPriorityClass(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x44))), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WindowsFolder, IsCopiedOrItsSizeGiven) {
  char small[4];
  // "C:\Windows" has 10 characters. A buffer too small returns the size needed with the
  // terminator, 11; a successful copy returns the length without it, 10.
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof(small)), 11u);
  char folder[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(folder, sizeof(folder)), 10u);
  EXPECT_STREQ(folder, "C:\\Windows");
}

}  // namespace
