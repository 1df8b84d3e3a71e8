// The registration program registers the test server; COM then creates its objects, and unloads the server only
// when it says it can.
#include "RegServer.h"

#include <gtest/gtest.h>

#include <string>

#include "TestServer.h"
#include "com/ComApi.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Registry.h"
#include "testing/MachineThreads.h"
#include "win32/MachineFiles.h"
#include "win32/Modules.h"
#include "win32/Processes.h"
#include "win32/Registry.h"
#include "win32/Synchronization.h"

namespace {

// Contains spaces, so the tests have to quote it in their command lines.
constexpr char kServerPath[] = "C:\\Program Files\\Tarvik Test\\ComTestServer.dll";
constexpr char kServerKey[] = "CLSID\\{6B0E2F1C-93A4-4C57-8E21-0D5F7A3C9B11}\\InprocServer32";

// Gives each test an empty registry, log and file set holding just the test server and the
// registration program. The tests run that program as a process, then look at the exit code, the
// registry and the log.
class RegServer : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::Registry::instance().clear();
    machine::LogSink::instance().clear();
    // Clearing comes before the two installations, which it would otherwise undo.
    win32::clearMachineFiles();
    win32::installModuleFile(kServerPath, COM_TEST_SERVER);
    regserver::installRegServer();
  }
  void TearDown() override {
    win32::clearMachineFiles();
    machine::Registry::instance().clear();
  }

  // Runs the registration program with the arguments; its exit code.
  static DWORD regsvr32(const std::string& arguments) { return testkit::runProcess("regsvr32 " + arguments); }

  static std::string registeredServer() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, kServerKey, &key) != ERROR_SUCCESS) {
      return "<none>";
    }
    char path[MAX_PATH] = {};
    // In: the room in the buffer; out: the bytes stored. The buffer starts zeroed, so a failed
    // query yields an empty string.
    DWORD bytes = sizeof(path);
    RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &bytes);
    RegCloseKey(key);
    return path;
  }

  // GetModuleHandleA adds no reference, so asking does not itself keep the server loaded. It
  // answers for the calling process, hence its use inside runIn.
  static bool serverLoaded() { return GetModuleHandleA("ComTestServer.dll") != nullptr; }
  static std::string log() { return machine::LogSink::instance().text(); }
};

TEST_F(RegServer, RegistersAndUnregistersTheServer) {
  EXPECT_EQ(regsvr32("\"" + std::string(kServerPath) + "\""), regserver::kSucceeded) << log();
  // The registry is expected to hold the path in lower case, while the log line below repeats it
  // as typed.
  EXPECT_EQ(registeredServer(), "c:\\program files\\tarvik test\\comtestserver.dll");
  EXPECT_NE(log().find("DllRegisterServer in C:\\Program Files\\Tarvik Test\\ComTestServer.dll succeeded"),
            std::string::npos)
      << log();
  EXPECT_EQ(regsvr32("/u /s \"" + std::string(kServerPath) + "\""), regserver::kSucceeded) << log();
  EXPECT_EQ(registeredServer(), "<none>");
}

TEST_F(RegServer, FailuresHaveTheirExitCodes) {
  // A module that loads but lacks the registration exports, for the kNoEntry row.
  win32::installModuleFile("C:\\Program Files\\Tarvik Test\\Plain.dll", COM_TEST_SERVER_PLAIN);
  struct Case {
    std::string arguments;
    DWORD code;
  };
  const Case cases[] = {
      {"", regserver::kBadArguments},
      {"/x \"C:\\Program Files\\Tarvik Test\\ComTestServer.dll\"", regserver::kBadArguments},
      {"\"C:\\Program Files\\Tarvik Test\\Missing.dll\"", regserver::kNotLoaded},
      {"\"C:\\Program Files\\Tarvik Test\\Plain.dll\"", regserver::kNoEntry},
      {"/u \"C:\\Program Files\\Tarvik Test\\ComTestServer.dll\"", regserver::kEntryFailed},  // nothing registered
  };
  for (const Case& c : cases) {
    // Names the failing row by its arguments, since all rows share one expectation.
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(regsvr32(c.arguments), c.code) << log();
  }
}

// The module still loads for a standard user; it is the entry that fails, hence kEntryFailed and
// not kNotLoaded, and no key may be left behind.
TEST_F(RegServer, AStandardUserCannotRegister) {
  DWORD code = 0;
  testkit::runIn(machine::Process::create(machine::Process::Token::standardUser),
                 [&] { code = regsvr32("\"" + std::string(kServerPath) + "\""); });
  EXPECT_EQ(code, regserver::kEntryFailed);
  EXPECT_EQ(registeredServer(), "<none>");
}

// Follows the server through the two things that must keep it loaded, a living object and a server
// lock, and expects it to unload once both are gone.
TEST_F(RegServer, ObjectsAreCreatedAndTheServerUnloadsWhenItAllows) {
  ASSERT_EQ(regsvr32("/s \"" + std::string(kServerPath) + "\""), regserver::kSucceeded) << log();
  // A failed ASSERT leaves only this lambda; the log check after it still runs.
  testkit::runIn(machine::Process::defaultProcess(), [] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ITestCounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                               reinterpret_cast<void**>(&counter)),
              S_OK);
    ASSERT_NE(counter, nullptr);
    // add returns the running total: 2 here, and 5 after the 3 added below.
    EXPECT_EQ(counter->add(2), 2);
    EXPECT_EQ(counter->AddRef(), 2u);
    EXPECT_EQ(counter->Release(), 1u);
    // One reference is left at this point, so the server has to refuse to unload.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded()) << "an object is alive";
    EXPECT_EQ(counter->add(3), 5);
    EXPECT_EQ(counter->Release(), 0u);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock has to outlast the factory: its last reference goes next, yet the server must stay.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded()) << "the server is locked";

    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // This factory was obtained anew, so the lock must be counted for the server as a whole and
    // not in the factory that took it.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    // Starts as a non-null value, so that the check below proves the failed call cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &none),
              E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The object, the lock and the refused creation have all left nothing behind, so this time the
    // server must go.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
    CoUninitialize();
  });
  EXPECT_NE(log().find("test server detach"), std::string::npos);
}

}  // namespace
