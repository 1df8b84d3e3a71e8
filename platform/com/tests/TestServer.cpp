// A small in-process server for the COM tests: one class of counters, a class factory, the live-object and
// server-lock counts that DllCanUnloadNow reads, and self-registration under HKEY_CLASSES_ROOT.
#include <atomic>
#include <new>
#include <string>

#include "TestServer.h"
#include "com/ComApi.h"
#include "win32/CharCase.h"
#include "win32/DebugOutput.h"
#include "win32/Modules.h"
#include "win32/Registry.h"

namespace {

// Set on process attach; DllRegisterServer needs it to find the module's own path.
HMODULE gModule = nullptr;
std::atomic<LONG> gLiveObjects{0};
std::atomic<LONG> gServerLocks{0};

bool isEqual(REFIID a, REFIID b) {
  return IsEqualGUID(a, b);
}

// IUnknown for an object that offers one interface besides IUnknown; the last Release deletes it.
template <typename Derived, typename Interface>
class OneInterface : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) {
      return E_POINTER;
    }
    // Derived names its interface through a static interfaceId, so the check is settled at compile
    // time without a virtual call.
    if (!isEqual(riid, IID_IUnknown) && !isEqual(riid, Derived::interfaceId())) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++mReferences); }
  ULONG Release() override {
    // The new count is kept in a local because the member is gone once the object is deleted.
    const LONG left = --mReferences;
    if (left == 0) {
      // The interfaces have no virtual destructor, so the cast to Derived is what makes ~Counter
      // run and lower gLiveObjects.
      delete static_cast<Derived*>(this);
    }
    return static_cast<ULONG>(left);
  }

 private:
  // Starts at 0, not 1: a new object has no owner until the first AddRef or successful
  // QueryInterface.
  std::atomic<LONG> mReferences{0};
};

// Its constructor and destructor keep gLiveObjects in step, so the server refuses to unload while
// a counter exists.
class Counter final : public OneInterface<Counter, ITestCounter> {
 public:
  Counter() { ++gLiveObjects; }
  ~Counter() { --gLiveObjects; }
  static REFIID interfaceId() { return IID_ITestCounter; }
  LONG add(LONG amount) override { return mCount += amount; }

 private:
  LONG mCount = 0;
};

class Factory final : public OneInterface<Factory, IClassFactory> {
 public:
  static REFIID interfaceId() { return IID_IClassFactory; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) {
      return E_POINTER;
    }
    *ppv = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    Counter* counter = new (std::nothrow) Counter;
    if (counter == nullptr) {
      return E_OUTOFMEMORY;
    }
    // A temporary reference guards the counter during the query. On success the count goes 1, 2, 1
    // and the caller owns the last one; on a refused interface Release takes it from 1 to 0 and
    // the counter is deleted.
    counter->AddRef();
    const HRESULT hr = counter->QueryInterface(riid, ppv);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    gServerLocks += lock ? 1 : -1;
    return S_OK;
  }
};

// The key path of the test class below HKEY_CLASSES_ROOT, or an empty text when the identifier
// could not be spelled.
std::string classKey() {
  LPOLESTR wide = nullptr;
  if (FAILED(StringFromCLSID(CLSID_TestCounter, &wide))) {
    return {};
  }
  std::string text;
  for (const OLECHAR* at = wide; *at != 0; ++at) {
    // The text holds just hex digits, hyphens and braces, so narrowing loses nothing.
    text += static_cast<char>(*at);
  }
  CoTaskMemFree(wide);
  return "CLSID\\" + text;
}

bool setText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = module;
    // DllMain has nothing to do when threads start or end, so those calls are turned off.
    DisableThreadLibraryCalls(module);
    OutputDebugStringA("test server attach\n");
  } else if (reason == DLL_PROCESS_DETACH) {
    OutputDebugStringA("test server detach\n");
  }
  return TRUE;
}

[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  // Checked before the factory is made, so the QueryInterface at the end cannot fail and leave a
  // factory without an owner. An unsupported interface is reported even when the class is unknown
  // too.
  if (!isEqual(riid, IID_IUnknown) && !isEqual(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  if (!isEqual(rclsid, CLSID_TestCounter)) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  Factory* factory = new (std::nothrow) Factory;
  if (factory == nullptr) {
    return E_OUTOFMEMORY;
  }
  // Raises the count from 0 to 1, which is the caller's reference.
  return factory->QueryInterface(riid, ppv);
}

// Read by the COM library under its lock; S_FALSE is a success code, so the library compares with
// S_OK.
[[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {
  return gLiveObjects.load() == 0 && gServerLocks.load() == 0 ? S_OK : S_FALSE;
}

[[gnu::visibility("default")]] HRESULT DllRegisterServer() {
  char path[MAX_PATH] = {};
  // Relies on the attach having stored gModule: a null handle would name the program's file
  // instead of this module.
  if (GetModuleFileNameA(gModule, path, MAX_PATH) == 0) {
    return SELFREG_E_CLASS;
  }
  CharLowerA(path);
  // Must come before the HKEY of the same name, which hides the function from there on.
  const std::string key = classKey();
  HKEY classKey = nullptr;
  HKEY serverKey = nullptr;
  if (key.empty() || RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &classKey) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  // The chain stops at the first failure, so serverKey is written to only once it has been
  // created. Values written before a failure stay in the registry.
  bool written = setText(classKey, nullptr, "Tarvik test counter") &&
                 RegCreateKeyA(classKey, "InprocServer32", &serverKey) == ERROR_SUCCESS;
  written = written && setText(serverKey, nullptr, path) && setText(serverKey, "ThreadingModel", "Apartment");
  RegCloseKey(serverKey);
  RegCloseKey(classKey);
  return written ? S_OK : SELFREG_E_CLASS;
}

[[gnu::visibility("default")]] HRESULT DllUnregisterServer() {
  const std::string key = classKey();
  // The subkey goes first, since RegDeleteKeyA does not delete a key that still has subkeys.
  // Unregistering a class that is not registered fails here.
  if (RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str()) != ERROR_SUCCESS ||
      RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}
}
