/*
 * Writes and removes the server's registry keys in two places, the class key and the driver entry
 * that ASIO hosts look up. Both public operations first let readServerIdentity gather the DLL path
 * and the class text, and return its code before any key is touched if that fails. After that, a
 * failure in the class part does not stop the work on the driver entry: the outcomes are gathered
 * in one flag, and one failure is enough for kKeysNotWritten.
 */
#include "ComRegistration.h"

#include <cstdio>
#include <cstring>

#include "RegistryKeys.h"
#include "asio/Asio.h"
#include "com/ComApi.h"
#include "win32/CharCase.h"
#include "win32/Modules.h"

namespace {

constexpr size_t kClsidTextBytes = 100;

struct ServerIdentity {
  char path[kMaxKeyPath];
  char clsid[kClsidTextBytes];
  char classKey[kClsidTextBytes + 8];
};

// The DLL's lower-case path and the braced class identifier: 0 or one of the codes.
int readServerIdentity(const CLSID& clsid, const char* moduleFileName, ServerIdentity& out) {
  HMODULE module = GetModuleHandleA(moduleFileName);
  if (module == nullptr) {
    return kNoModuleHandle;
  }
  const DWORD length = GetModuleFileNameA(module, out.path, sizeof(out.path));
  if (length == 0 || out.path[0] == 0) {
    return kNoModulePath;
  }
  out.path[sizeof(out.path) - 1] = 0;
  CharLowerA(out.path);
  LPOLESTR wide = nullptr;
  if (FAILED(StringFromCLSID(clsid, &wide)) || wide == nullptr) {
    return kNoClsidText;
  }
  size_t n = 0;
  for (; wide[n] != 0 && n + 1 < sizeof(out.clsid); ++n) {
    out.clsid[n] = wide[n] <= 0x7F ? static_cast<char>(wide[n]) : '?';
  }
  // Has to be read before the text is freed. The loop ends at the terminator or at n = 99, the
  // last index of the buffer, so a character still standing here means that the text was cut.
  const bool fits = wide[n] == 0;
  out.clsid[n] = 0;
  CoTaskMemFree(wide);
  if (!fits) {
    return kClsidTextTooLong;
  }
  snprintf(out.classKey, sizeof(out.classKey), "CLSID\\%s", out.clsid);
  return 0;
}

// Compares the registered path with server.path, which readServerIdentity has already put in lower
// case, so the registered one is lowered too. A value that cannot be read counts as another
// server, which makes registerComServer rewrite the key.
bool classKeyNamesThisServer(const ServerIdentity& server) {
  char key[kMaxKeyPath + 1];
  snprintf(key, sizeof(key), "%s\\InprocServer32", server.classKey);
  char registered[kMaxKeyPath] = {};
  if (readStringValue(HKEY_CLASSES_ROOT, key, nullptr, registered, sizeof(registered)) != 0) {
    return false;
  }
  CharLowerA(registered);
  return strcmp(registered, server.path) == 0;
}

bool writeClassKey(const ServerIdentity& server, const char* description, const char* threadingModel) {
  char key[kMaxKeyPath + 1];
  snprintf(key, sizeof(key), "%s\\InprocServer32", server.classKey);
  // The order matters: each key is created before values are written into it, and the chain stops
  // at the first step that fails.
  return createSubKey(HKEY_CLASSES_ROOT, "CLSID", server.clsid) == 0 &&
         writeStringValue(HKEY_CLASSES_ROOT, server.classKey, nullptr, description) == 0 &&
         createSubKey(HKEY_CLASSES_ROOT, server.classKey, "InprocServer32") == 0 &&
         writeStringValue(HKEY_CLASSES_ROOT, key, nullptr, server.path) == 0 &&
         writeStringValue(HKEY_CLASSES_ROOT, key, "ThreadingModel", threadingModel) == 0;
}

bool validEntryName(const char* name) {
  // A backslash would let the name address a key deeper than a direct child of the ASIO key, so
  // both the writing and the deleting paths refuse it.
  return name != nullptr && name[0] != 0 && strchr(name, '\\') == nullptr &&
         strlen(name) + sizeof(kAsioDriversKey) < kMaxKeyPath;
}

}  // namespace

bool removeAsioEntry(const char* name) {
  if (!validEntryName(name)) {
    return false;
  }
  char key[kMaxKeyPath + 1];
  snprintf(key, sizeof(key), "%s\\%s", kAsioDriversKey, name);
  if (keyExists(HKEY_LOCAL_MACHINE, kAsioDriversKey) != 1 || keyExists(HKEY_LOCAL_MACHINE, key) != 1) {
    // Nothing to remove counts as success, so a repeated removal does not fail.
    return true;
  }
  return deleteRegistryKeyTree(HKEY_LOCAL_MACHINE, kAsioDriversKey, name) == 0 &&
         keyExists(HKEY_LOCAL_MACHINE, key) == 0;
}

int registerComServer(const CLSID& clsid, const char* moduleFileName, const char* keyName, const char* description,
                      const char* threadingModel) {
  ServerIdentity server{};
  const int identity = readServerIdentity(clsid, moduleFileName, server);
  if (identity != 0) {
    return identity;
  }
  if (!validEntryName(keyName)) {
    return kKeysNotWritten;
  }
  bool written = true;
  // Three cases: a missing class key is written, one that names another DLL is deleted and written
  // anew, and one that already names this DLL stays as it is, its description and threading model
  // included.
  if (keyExists(HKEY_CLASSES_ROOT, server.classKey) != 1) {
    written = writeClassKey(server, description, threadingModel);
  } else if (!classKeyNamesThisServer(server)) {
    deleteRegistryKeyTree(HKEY_CLASSES_ROOT, "CLSID", server.clsid);
    written = writeClassKey(server, description, threadingModel);
  }

  if (keyExists(HKEY_LOCAL_MACHINE, kAsioDriversKey) == 1) {
    // The call stands before the flag so that it runs even when the class key could not be
    // written; the other way round, && would skip it.
    written = removeAsioEntry(keyName) && written;
  } else {
    written = createSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE", "ASIO") == 0 && written;
  }
  char entry[kMaxKeyPath + 1];
  snprintf(entry, sizeof(entry), "%s\\%s", kAsioDriversKey, keyName);
  written = createSubKey(HKEY_LOCAL_MACHINE, kAsioDriversKey, keyName) == 0 &&
            writeStringValue(HKEY_LOCAL_MACHINE, entry, "CLSID", server.clsid) == 0 &&
            writeStringValue(HKEY_LOCAL_MACHINE, entry, "Description", description) == 0 && written;
  return written ? 0 : kKeysNotWritten;
}

int unregisterComServer(const CLSID& clsid, const char* moduleFileName, const char* keyName) {
  ServerIdentity server{};
  const int identity = readServerIdentity(clsid, moduleFileName, server);
  if (identity != 0) {
    return identity;
  }
  bool removed = true;
  if (keyExists(HKEY_CLASSES_ROOT, server.classKey) == 1) {
    deleteRegistryKeyTree(HKEY_CLASSES_ROOT, "CLSID", server.clsid);
    // Success is judged by looking for the key again, not by the result of the delete.
    removed = keyExists(HKEY_CLASSES_ROOT, server.classKey) == 0;
  }
  removed = removeAsioEntry(keyName) && removed;
  return removed ? 0 : kKeysNotWritten;
}
