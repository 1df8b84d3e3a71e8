/*
 * Tests the COM library against a real server module, from identifier text and initialisation
 * counts to the error of each stage of creating an object. The fixture empties the registry and
 * the machine files around each test, then installs one module that is a server and one that is
 * not. No class is registered until a test calls registerClass, which overwrites the earlier path
 * when called again.
 */
#include "com/ComApi.h"

#include <gtest/gtest.h>

#include <string>

#include "TestServer.h"
#include "machine/Registry.h"
#include "testing/MachineThreads.h"
#include "win32/MachineFiles.h"
#include "win32/Modules.h"
#include "win32/Registry.h"

namespace {

constexpr char kServerPath[] = "C:\\Program Files\\Tarvik Test\\ComTestServer.dll";

// Registers the test class with the server's module at path, as its DllRegisterServer would.
void registerClass(const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{6B0E2F1C-93A4-4C57-8E21-0D5F7A3C9B11}\\InprocServer32", &key),
            ERROR_SUCCESS);
  // The size counts the terminator, as REG_SZ data should.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>(path.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class Com : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::Registry::instance().clear();
    win32::clearMachineFiles();
    win32::installModuleFile(kServerPath, COM_TEST_SERVER);
    win32::installModuleFile("C:\\Program Files\\Tarvik Test\\Plain.dll", NO_SERVER_MODULE);
  }
  void TearDown() override {
    win32::clearMachineFiles();
    machine::Registry::instance().clear();
  }
};

TEST_F(Com, StringFromClsidSpellsTheIdentifierInCapitals) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_TestCounter, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{6B0E2F1C-93A4-4C57-8E21-0D5F7A3C9B11}");
  CoTaskMemFree(text);
  EXPECT_EQ(StringFromCLSID(CLSID_TestCounter, nullptr), E_INVALIDARG);
}

TEST_F(Com, InitialisationIsCountedPerThreadInOneModel) {
  testkit::runIn(machine::Process::defaultProcess(), [] {
    // A non-null start value shows that the failed call clears the pointer. The class is not
    // registered either, so the result also proves that the thread's state is checked first.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Two calls balance the S_OK and the S_FALSE above; the refused initialisations added nothing
    // to the count.
    CoUninitialize();
    CoUninitialize();
    // S_OK in the other model shows that the count was back at 0 and the model could be chosen
    // anew.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    CoUninitialize();  // one too many: nothing
  });
}

TEST_F(Com, ClassesThatCannotBeCreated) {
  testkit::runIn(machine::Process::defaultProcess(), [] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    registerClass("C:\\Program Files\\Tarvik Test\\Missing.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // Differs in case from the installed path, so this also covers a lookup that ignores case. The
    // module loads but has no DllGetClassObject.
    registerClass("c:\\program files\\tarvik test\\plain.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_ERRORINDLL);
    registerClass("c:\\program files\\tarvik test\\comtestserver.dll");
    // The registration is now good, but 0x4 lacks the in-process bit, so the call ends before the
    // registry is read and nothing is loaded.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    // The first call to reach the server. The factory is found, but the counter it makes does not
    // offer IClassFactory, and the refused counter is deleted again.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    CoUninitialize();
    // With no counter alive and no server lock, DllCanUnloadNow answered S_OK when the thread
    // count fell to 0.
    EXPECT_EQ(GetModuleHandleA("ComTestServer.dll"), nullptr) << "the last uninitialisation frees the server";
  });
}

}  // namespace
