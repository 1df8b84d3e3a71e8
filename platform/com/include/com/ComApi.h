// The COM library for in-process servers. A thread initialises COM before it creates objects; a class is found
// through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value names the server's module (win32/
// Modules.h). The library keeps each server it loaded in a process until the server says it can unload
// (DllCanUnloadNow S_OK) when CoFreeUnusedLibraries asks, or the process's last thread uninitialises COM; a
// server that exports no DllCanUnloadNow stays loaded. Threading models are not told apart: objects are called
// directly on the caller's thread.
#pragma once

#include "com/ComTypes.h"
#include "com/Unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first initialisation, S_FALSE for a further one in the same model (each needs its
// CoUninitialize), RPC_E_CHANGED_MODE for the other model, E_INVALIDARG for a non-null pvReserved or unknown flags.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// CoInitializeEx with COINIT_APARTMENTTHREADED.
HRESULT CoInitialize(LPVOID pvReserved);
// Ends one initialisation of the calling thread (nothing when it has none).
void CoUninitialize();

// The class factory (or the interface riid of it) of the class's server, loading the server when needed.
// REGDB_E_CLASSNOTREG for a class that is not registered or a context without CLSCTX_INPROC_SERVER, the module's
// load error as HRESULT_FROM_WIN32, CO_E_ERRORINDLL for a module without DllGetClassObject, its own result
// otherwise; CO_E_NOTINITIALIZED on a thread without COM.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// A new object of the class through its factory's CreateInstance; the errors of CoGetClassObject, E_POINTER for a
// null ppv. *ppv is null on failure.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads the calling process's servers that say they can unload now.
void CoFreeUnusedLibraries();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals, in a new buffer to give back with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
