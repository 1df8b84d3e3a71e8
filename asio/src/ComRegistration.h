// Registration of the server: its class under HKEY_CLASSES_ROOT\CLSID and its driver entry under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO.
#pragma once

#include "com/ComTypes.h"

// Results of registerComServer and unregisterComServer besides 0.
inline constexpr int kNoModuleHandle = -101;
inline constexpr int kNoModulePath = -102;
inline constexpr int kNoClsidText = -103;
inline constexpr int kClsidTextTooLong = -104;
inline constexpr int kKeysNotWritten = -105;  // the keys could not be written or removed (no right to)

// Writes CLSID\{clsid} (default value: description) and its InprocServer32 (the DLL's lower-case path and
// ThreadingModel), unless they already name this DLL; rewrites SOFTWARE\ASIO\<key name> with "CLSID" and
// "Description".
int registerComServer(const CLSID& clsid, const char* moduleFileName, const char* keyName, const char* description,
                      const char* threadingModel);
// Removes CLSID\{clsid} and SOFTWARE\ASIO\<key name> with everything below them.
int unregisterComServer(const CLSID& clsid, const char* moduleFileName, const char* keyName);
// Removes SOFTWARE\ASIO\<name> and its subkeys; an empty name or one holding a backslash is refused (false).
bool removeAsioEntry(const char* name);
