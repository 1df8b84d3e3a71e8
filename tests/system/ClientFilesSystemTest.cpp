// Client files on the loaded tarvusb: clients of either token open the device interface by its open names from
// processes of their own, and a process that ends without closing gives its files back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/DescriptorBuilder.h"
#include "machine/Process.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using Token = machine::Process::Token;

// Checks who may open the plugged device under which name, and how many files it grants. SetUp
// binds and plugs the device and keeps its interface path; openIn appends an open name and opens
// the result on a thread of the given process, so the token and the handle table are that
// process's. A handle is therefore closed through runIn in the process that opened it, or by that
// process ending, before TearDown unplugs the device.
class ClientFilesSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
    const PDEVICE_OBJECT device = plug(audioInterface());
    ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
  }

  void TearDown() override {
    unplug();
    SystemMachine::TearDown();
  }

  // Opens the device with the open name in a new thread of process; the last error goes to *error.
  HANDLE openIn(const std::shared_ptr<machine::Process>& process, const std::u16string& name, DWORD* error) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(process, [&] {
      const std::u16string path = mPath + name;
      // The last error is kept per thread, so it has to be read in this lambda, before the thread
      // is gone.
      handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      *error = GetLastError();
    });
    return handle;
  }

  std::u16string mPath;
};

TEST_F(ClientFilesSystemTest, OpenNamesAsAdministratorAndAsStandardUser) {
  struct Case {
    std::u16string name;
    Token token;
    DWORD error;
  };
  // Only the control and firmware update names depend on the token. The last case differs from an
  // accepted one just in its letter case and is tried as administrator, so its error comes from
  // the name and not from missing rights.
  const Case cases[] = {
      {u"", Token::standardUser, ERROR_SUCCESS},
      {u"", Token::administrator, ERROR_SUCCESS},
      {u"\\IO_ASIO", Token::standardUser, ERROR_SUCCESS},
      {u"\\IO_ASIO", Token::administrator, ERROR_SUCCESS},
      {u"\\IO_SINGLE_INSTANCE", Token::standardUser, ERROR_SUCCESS},
      {u"\\IO_SINGLE_INSTANCE", Token::administrator, ERROR_SUCCESS},
      {u"\\CONTROL", Token::standardUser, ERROR_ACCESS_DENIED},
      {u"\\CONTROL", Token::administrator, ERROR_SUCCESS},
      {u"\\FW_UPDATE", Token::standardUser, ERROR_ACCESS_DENIED},
      {u"\\FW_UPDATE", Token::administrator, ERROR_SUCCESS},
      {u"\\Control", Token::administrator, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) +
                 (c.token == Token::administrator ? " administrator" : " standard user"));
    // A new process for each case, with its handle closed at the end, keeps the file limits tested
    // further down from affecting the results here.
    auto process = machine::Process::create(c.token);
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = openIn(process, c.name, &error);
    EXPECT_EQ(error, c.error) << log();
    if (handle != INVALID_HANDLE_VALUE) {
      testkit::runIn(process, [&] { EXPECT_TRUE(CloseHandle(handle)); });
    }
  }
  EXPECT_NE(log().find("is no administrator"), std::string::npos);
}

// STATUS_NO_MORE_FILES (0x80000006) reaches the caller as ERROR_NO_MORE_FILES.
TEST_F(ClientFilesSystemTest, OneSingleInstanceFileAndFourControlFilesPerDevice) {
  auto plugin = machine::Process::create(Token::standardUser);
  auto second = machine::Process::create(Token::standardUser);
  auto admin = machine::Process::create(Token::administrator);
  DWORD error = ERROR_SUCCESS;
  HANDLE single = openIn(plugin, u"\\IO_SINGLE_INSTANCE", &error);
  ASSERT_NE(single, INVALID_HANDLE_VALUE) << log();
  // The second process holds no file yet, so the refusal shows a limit of the device and not of
  // the process.
  EXPECT_EQ(openIn(second, u"\\IO_SINGLE_INSTANCE", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  EXPECT_NE(log().find("VLDevice::createFile single Instance file already created\n"), std::string::npos);
  testkit::runIn(plugin, [&] { EXPECT_TRUE(CloseHandle(single)); });
  EXPECT_NE(log().find("VLDevice::deleteFile release single Instance file\n"), std::string::npos);
  single = openIn(second, u"\\IO_SINGLE_INSTANCE", &error);
  ASSERT_NE(single, INVALID_HANDLE_VALUE) << log();
  testkit::runIn(second, [&] { EXPECT_TRUE(CloseHandle(single)); });

  // The fifth open fails with ERROR_NO_MORE_FILES and not with the ERROR_TOO_MANY_OPEN_FILES of
  // the process cap, which tells the two limits apart although both are reached at four files
  // here.
  std::vector<HANDLE> controls;
  for (ULONG i = 0; i < 4; ++i) {
    controls.push_back(openIn(admin, u"\\CONTROL", &error));
    ASSERT_NE(controls.back(), INVALID_HANDLE_VALUE) << log();
  }
  EXPECT_EQ(openIn(admin, u"\\CONTROL", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  // Closing one from the middle shows that any freed place can be taken again, not just the last
  // one.
  testkit::runIn(admin, [&] { EXPECT_TRUE(CloseHandle(controls[2])); });
  controls[2] = openIn(admin, u"\\CONTROL", &error);
  ASSERT_NE(controls[2], INVALID_HANDLE_VALUE) << log();
  for (HANDLE control : controls) {
    testkit::runIn(admin, [&] { EXPECT_TRUE(CloseHandle(control)); });
  }
}

TEST_F(ClientFilesSystemTest, AProcessCapAndAProcessThatEndsWithItsFilesOpen) {
  auto greedy = machine::Process::create(Token::standardUser);
  DWORD error = ERROR_SUCCESS;
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(openIn(greedy, u"", &error), INVALID_HANDLE_VALUE) << log();
  }
  EXPECT_EQ(openIn(greedy, u"", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);

  // Another process can still open the device while greedy holds its four files, so the cap counts
  // per process.
  auto other = machine::Process::create(Token::standardUser);
  HANDLE handle = openIn(other, u"", &error);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  testkit::runIn(other, [&] { EXPECT_TRUE(CloseHandle(handle)); });

  // greedy ends with its four files open, here: its handles close as it goes, so the unplug finds no file left.
  testkit::awaitSoleOwner(greedy, "the greedy client's process");
  // The log is checked only after the reset, because the closes it looks for happen as the process
  // goes.
  greedy.reset();
  EXPECT_NE(log().find("Closing Generic File"), std::string::npos);
}

}  // namespace
}  // namespace systest
