/*
 * Finds the server of a class and creates objects through its factory. The class id becomes a
 * registry key, the key's default value a module path, and the path an entry point that hands out
 * the factory. The library lock spans the loading and use of a server, so another thread cannot
 * have it unloaded in between.
 */
#include <optional>
#include <string>

#include "ClsidText.h"
#include "ServerLibraries.h"
#include "com/ComApi.h"
#include "win32/Registry.h"

namespace {

// The default value of the class's InprocServer32 key: the server's module path.
std::optional<std::string> serverPathOf(REFCLSID clsid) {
  const std::string keyPath = std::string("CLSID\\") + com::clsidText(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char path[MAX_PATH] = {};
  DWORD type = REG_NONE;
  // One byte less than the zeroed buffer, so the text ends even when the stored value has no
  // terminator. A longer value fails the query, and the class counts as not registered.
  DWORD bytes = sizeof(path) - 1;
  const LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  const std::string text(path);  // up to the first terminator within the value
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!com::isThreadInitialised()) {
    return CO_E_NOTINITIALIZED;
  }
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  const std::optional<std::string> path = serverPathOf(rclsid);
  if (!path) {
    return REGDB_E_CLASSNOTREG;
  }
  // Held through the server's own entry point as well, since the module must stay loaded while its
  // code runs.
  std::lock_guard guard(com::libraryLock());
  HRESULT error = S_OK;
  const LPFNGETCLASSOBJECT getClassObject = com::serverClassObjectEntry(*path, &error);
  return getClassObject != nullptr ? getClassObject(rclsid, riid, ppv) : error;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  // Covers the factory's whole life here; CoGetClassObject takes the lock again, which works
  // because it is recursive.
  std::lock_guard guard(com::libraryLock());
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(hr)) {
    return hr;
  }
  // A server can report success and still leave the pointer null.
  if (factory == nullptr) {
    return E_UNEXPECTED;
  }
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) {
    *ppv = nullptr;
  }
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard guard(com::libraryLock());
  com::freeUnusedServers();
}
