// tarvasi_x64 registered by the machine's registration program: the keys it writes and removes, a host that finds
// it under the ASIO key and creates it through COM, and the server unloaded once nothing holds it.
#include <gtest/gtest.h>

#include <string>

#include "RegServer.h"
#include "asio/Asio.h"
#include "asio/AsioHost.h"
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
#include "win32/WindowingTestHooks.h"

namespace {

// Both paths name the same image in different directories. Registration stores the path in lower
// case, so the tests compare with a lower-case copy of it.
constexpr char kDriverPath[] = "C:\\Program Files\\Tarvik\\tarvasi_x64.dll";
constexpr char kMovedPath[] = "C:\\Program Files\\Tarvik Moved\\tarvasi_x64.dll";
constexpr char kClassKey[] = "CLSID\\{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}";
// Lies below kClassKey, so replacing or removing the class tree takes the server path and the
// threading model with it.
constexpr char kServerKey[] = "CLSID\\{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}\\InprocServer32";
constexpr char kDriverKey[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver";

class AsioServerSystemTest : public ::testing::Test {
 protected:
  // The registry, the log and the recorded message boxes outlive a single test. They are emptied
  // first, because keys left by an earlier test would change what registration finds and old log
  // lines would mislead a failure message.
  void SetUp() override {
    machine::Registry::instance().clear();
    machine::LogSink::instance().clear();
    win32::clearMachineFiles();
    win32::installModuleFile(kDriverPath, TARVASI_IMAGE);
    win32::installModuleFile(kMovedPath, TARVASI_IMAGE);
    regserver::installRegServer();
    win32::clearMessageBoxCalls();
  }
  void TearDown() override {
    win32::clearMachineFiles();
    machine::Registry::instance().clear();
  }

  // The exit code is the whole result, since /s keeps regsvr32 from showing a message box for it.
  // Callers print log() when the code is not the expected one.
  static DWORD regsvr32(const std::string& arguments) { return testkit::runProcess("regsvr32 /s " + arguments); }
  // Both paths contain spaces, and without quotes the command line would split inside "Program
  // Files".
  static std::string quoted(const char* path) { return "\"" + std::string(path) + "\""; }

  // The REG_SZ value, "<none>" when it cannot be read.
  static std::string text(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) {
      return "<none>";
    }
    char value[MAX_PATH] = {};
    DWORD bytes = sizeof(value);
    // A null name asks for the key's default value, which is how the tests read the class name and
    // the server path.
    const LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : "<none>";
  }
  // Leaves a value that registration does not write. If it is still there after another regsvr32
  // the key was kept; if it is gone the key was deleted and made anew. RegCreateKeyA opens a key
  // that already exists, so this works on registered keys as well as on new ones.
  static void mark(HKEY root, const char* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Mark", 0, REG_SZ, reinterpret_cast<const BYTE*>("m"), 2), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Looks only in the calling process, so it has to run inside the host's runIn block.
  // GetModuleHandleA takes no reference, so asking does not keep the server loaded.
  static bool driverLoaded() { return GetModuleHandleA("tarvasi_x64.dll") != nullptr; }
  // The debugger output and the texts of the message boxes shown.
  static std::string log() {
    std::string text = machine::LogSink::instance().text();
    for (const win32::MessageBoxCall& box : win32::messageBoxCalls()) {
      text += "box: " + box.text + "\n";
    }
    return text;
  }
};

TEST_F(AsioServerSystemTest, RegistrationWritesTheClassAndDriverKeysAndRemovesOnlyThem) {
  // A neighbour below the same SOFTWARE\ASIO parent: it would be lost if unregistering deleted the
  // parent instead of the driver's own key.
  mark(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other driver");
  ASSERT_EQ(regsvr32(quoted(kDriverPath)), regserver::kSucceeded) << log();
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Tarvik USB ASIO driver");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kServerKey, nullptr), "c:\\program files\\tarvik\\tarvasi_x64.dll");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kDriverKey, "Description"), "Tarvik USB ASIO driver");

  ASSERT_EQ(regsvr32("/u " + quoted(kDriverPath)), regserver::kSucceeded) << log();
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kClassKey, nullptr), "<none>");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "<none>");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other driver", "Mark"), "m");
}

TEST_F(AsioServerSystemTest, RegisteringAgainKeepsTheClassKeyUnlessTheServerMoved) {
  ASSERT_EQ(regsvr32(quoted(kDriverPath)), regserver::kSucceeded) << log();
  // The marks go in after the first registration, which creates both keys, so the second run meets
  // them on a complete registration.
  mark(HKEY_CLASSES_ROOT, kClassKey);
  mark(HKEY_LOCAL_MACHINE, kDriverKey);
  ASSERT_EQ(regsvr32(quoted(kDriverPath)), regserver::kSucceeded) << log();
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kClassKey, "Mark"), "m") << "same path: the class key is left alone";
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kDriverKey, "Mark"), "<none>") << "the driver key is always rewritten";

  // The class key still carries its mark here, since the run from the same path kept it; its loss
  // below is therefore the work of this run.
  ASSERT_EQ(regsvr32(quoted(kMovedPath)), regserver::kSucceeded) << log();
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kClassKey, "Mark"), "<none>") << "another path: the class tree is replaced";
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kServerKey, nullptr), "c:\\program files\\tarvik moved\\tarvasi_x64.dll");
}

TEST_F(AsioServerSystemTest, AStandardUserCannotRegisterTheDriver) {
  DWORD code = 0;
  // The token belongs to the process that runs regsvr32, so the whole call is made inside a
  // standard user's process. The code is carried out by reference and checked afterwards.
  testkit::runIn(machine::Process::create(machine::Process::Token::standardUser),
                 [&] { code = regsvr32(quoted(kDriverPath)); });
  EXPECT_EQ(code, regserver::kEntryFailed);
  // Neither part may be left behind: a class without its driver key, or the reverse, would be a
  // half-made registration.
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kServerKey, nullptr), "<none>");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "<none>");
}

TEST_F(AsioServerSystemTest, AHostCreatesTheDriverAndTheServerUnloadsWhenNothingHoldsIt) {
  ASSERT_EQ(regsvr32(quoted(kDriverPath)), regserver::kSucceeded) << log();
  testkit::runIn(machine::Process::defaultProcess(), [] {
    // COM is set up per thread, so everything up to CoUninitialize stays in this one block. An
    // ASSERT that fails in here leaves only the lambda, not the test body.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::vector<asiohost::InstalledDriver> drivers = asiohost::installedDrivers();
    // SetUp emptied the registry, so the driver registered above is the only one a host can find.
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "Tarvik USB ASIO driver");
    EXPECT_EQ(drivers[0].description, "Tarvik USB ASIO driver");

    IUnknown* driver = nullptr;
    ASSERT_EQ(CoCreateInstance(drivers[0].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&driver)),
              S_OK);
    using VersionEntry = int32_t (*)();
    // The module handle is there because CoCreateInstance has just loaded the server; the entry is
    // looked up by its exported name, as a host without the driver's headers would do.
    auto version =
        reinterpret_cast<VersionEntry>(GetProcAddress(GetModuleHandleA("tarvasi_x64.dll"), "vn_GetAsioDriverVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x02095D01);
    // COM asks each loaded server whether it can go and frees those that agree, so this call is
    // the actual test of the server's own count of objects and locks.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(driverLoaded()) << "a driver object is alive";
    // Zero shows that this was the last reference, so the object no longer holds the server.
    EXPECT_EQ(driver->Release(), 0u);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(drivers[0].clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(driverLoaded()) << "the server is locked";
    // Every LockServer(TRUE) needs its LockServer(FALSE); a lock left over would keep the server
    // loaded at the last check.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(driverLoaded());
    CoUninitialize();
  });
}

// Hosts ask the driver's class for the ASIO interface with the class identifier as the interface identifier.
TEST_F(AsioServerSystemTest, AHostGetsTheAsioInterfaceThroughTheClassIdentifier) {
  ASSERT_EQ(regsvr32(quoted(kDriverPath)), regserver::kSucceeded) << log();
  testkit::runIn(machine::Process::defaultProcess(), [] {
    // CoInitialize makes a single-threaded apartment, which matches the "Apartment" model in the
    // registry, so the host gets a direct pointer and needs no marshalling for IASIO.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::vector<asiohost::InstalledDriver> drivers = asiohost::installedDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    IASIO* driver = nullptr;
    ASSERT_EQ(CoCreateInstance(drivers[0].clsid, nullptr, CLSCTX_INPROC_SERVER, drivers[0].clsid,
                               reinterpret_cast<void**>(&driver)),
              S_OK);
    ASSERT_NE(driver, nullptr);
    // ASIO gives the name 32 bytes and the error text 124, terminators included; the driver
    // receives no size, so the buffers must be this large.
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "Tarvik USB ASIO driver");
    EXPECT_EQ(driver->getDriverVersion(), 0x02095D01);
    // No device is plugged in for this fixture. init still succeeds, and the absence shows in the
    // error text and in the answer of start.
    EXPECT_EQ(driver->init(reinterpret_cast<void*>(static_cast<intptr_t>(-1))), ASIOTrue) << "also without a device";
    char error[124] = {};
    driver->getErrorMessage(error);
    EXPECT_STREQ(error, "USB hardware not found.");
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "no buffers";
    IUnknown* unknown = nullptr;
    EXPECT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Two references exist, driver and unknown. Releasing unknown leaves 1 and releasing driver
    // leaves 0, after which the server may unload.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(driver->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(driverLoaded());
    CoUninitialize();
  });
}

}  // namespace
