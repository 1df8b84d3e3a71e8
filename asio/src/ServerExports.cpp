// The DLL's entry point and the exports of the in-process server.
#include <cstdio>
#include <new>

#include "AsioRegistry.h"
#include "CClassFactory.h"
#include "ComRegistration.h"
#include "DriverIdentity.h"
#include "FactoryTemplate.h"
#include "asio/Asio.h"
#include "win32/MessageBox.h"
#include "win32/Modules.h"

namespace {

// Every template needs an initTerm, as the pointer is called without a test. It runs inside
// DllMain, under the loader lock, so it must not load libraries or wait for other threads.
void initTermAll(int flag) {
  size_t count = 0;
  const FactoryTemplate* templates = factoryTemplates(count);
  for (size_t i = 0; i < count; ++i) {
    templates[i].initTerm(flag, templates[i].clsid);
  }
}

// Blocks until the user closes the box. The -1 has its sign bit set, so COM's FAILED macro takes
// it as an error.
HRESULT reportFailure(const char* what, int code) {
  char text[64];
  snprintf(text, sizeof(text), "%s Server failed ! (%d)", what, code);
  MessageBoxA(nullptr, text, driverName(), MB_OK);
  return -1;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Thread attach and detach calls are turned off, as only the process reasons are handled. The
    // module handle is stored before the templates' initTerm runs, so that they can rely on it.
    DisableThreadLibraryCalls(module);
    setModuleHandle(module);
    initTermAll(1);
  } else if (reason == DLL_PROCESS_DETACH) {
    initTermAll(0);
  }
  return TRUE;
}

[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  // The factory is handed out without a QueryInterface, so only these two interfaces may get past
  // here.
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  size_t count = 0;
  const FactoryTemplate* templates = factoryTemplates(count);
  for (size_t i = 0; i < count; ++i) {
    if (!IsEqualGUID(rclsid, *templates[i].clsid)) {
      continue;
    }
    CClassFactory* factory = new (std::nothrow) CClassFactory(templates[i]);
    if (factory == nullptr) {
      return E_OUTOFMEMORY;
    }
    // This reference belongs to the caller, who gives it back with Release.
    factory->AddRef();
    *ppv = factory;
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

[[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {
  // S_OK lets COM unload the DLL, so a single server lock or live object must hold it back.
  return CClassFactory::serverLockCount() > 0 || CBaseObject::liveObjectCount() != 0 ? S_FALSE : S_OK;
}

[[gnu::visibility("default")]] HRESULT DllRegisterServer() {
  AsioRegistry::ensureKey(kAsioDriversKey);
  const int code = registerComServer(driverClsid(), moduleFileName(), driverName(), driverName(), "Apartment");
  return code == 0 ? S_OK : reportFailure("Register", code);
}

[[gnu::visibility("default")]] HRESULT DllUnregisterServer() {
  const int code = unregisterComServer(driverClsid(), moduleFileName(), driverName());
  return code == 0 ? S_OK : reportFailure("Unregister", code);
}

// A plain export, so a caller can ask for the version through GetProcAddress without creating a
// COM object.
[[gnu::visibility("default")]] int32_t vn_GetAsioDriverVersion() {
  return static_cast<int32_t>(kAsioDriverVersion);
}

}  // extern "C"
