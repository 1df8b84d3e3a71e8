/*
 * Implements the narrow registry calls that open, create, close, enumerate and delete keys, on top
 * of machine::Registry. Calls that take a subkey resolve the handle with openKeyOf, append the
 * subkey text to the parent's absolute path and look the key up by that path. Rights come from two
 * places: the mask stored with a handle when it was opened, and what allowedRights gives the
 * current token for a path. Opening and creating both end in openAt, which inserts the new handle.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "NarrowText.h"
#include "RegistryKeyObject.h"
#include "machine/Process.h"
#include "win32/Registry.h"

namespace win32 {
namespace {

constexpr std::u16string_view kMachineRoot = u"\\REGISTRY\\Machine";
constexpr std::u16string_view kClassesRoot = u"\\REGISTRY\\Machine\\SOFTWARE\\Classes";
constexpr std::size_t kLongestKeyName = 255;
constexpr std::size_t kLongestSubkeyPath = 32767;

// ASCII case is ignored, and the match must end at a separator: \REGISTRY\MACHINE\SOFTWARE is
// below \REGISTRY\Machine, while \REGISTRY\Machine2 is not.
bool startsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (fold(text[i]) != fold(prefix[i])) {
      return false;
    }
  }
  return text.size() == prefix.size() || text[prefix.size()] == u'\\';
}

std::u16string_view predefinedPath(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE) {
    return kMachineRoot;
  }
  if (hKey == HKEY_CLASSES_ROOT) {
    return kClassesRoot;
  }
  return {};
}

}  // namespace

// An administrator token may do everything. Other tokens can only read at and below the machine
// root, which includes the classes root, but have full access to other paths.
ACCESS_MASK allowedRights(std::u16string_view path) {
  if (machine::Process::current().token() == machine::Process::Token::administrator) {
    return KEY_ALL_ACCESS;
  }
  return startsWithFolded(path, kMachineRoot) ? KEY_READ : KEY_ALL_ACCESS;
}

// Writes error only on failure, so callers test object first. A predefined key gets its rights
// afresh from the token at each call; a table handle keeps those granted when it was opened.
OpenKey openKeyOf(HKEY hKey, LSTATUS* error) {
  if (const std::u16string_view path = predefinedPath(hKey); !path.empty()) {
    // The predefined keys always exist.
    auto key = machine::Registry::instance().create(path, true);
    return {std::make_shared<RegistryKeyObject>(std::move(key), std::u16string(path)), allowedRights(path), true};
  }
  ULONG granted = 0;
  auto object = std::dynamic_pointer_cast<RegistryKeyObject>(
      machine::Process::current().handles().lookup(reinterpret_cast<HANDLE>(hKey), &granted));
  if (!object) {
    *error = ERROR_INVALID_HANDLE;
    return {};
  }
  if (object->key().isDeleted()) {
    *error = ERROR_KEY_DELETED;
    return {};
  }
  return {std::move(object), granted, false};
}

}  // namespace win32

namespace {

using win32::OpenKey;

// The absolute path of lpSubKey below the key, or the error that rejects it.
LSTATUS subkeyPath(const OpenKey& parent, LPCSTR subKey, std::u16string* path) {
  *path = parent.object->path();
  if (subKey == nullptr || *subKey == 0) {
    return ERROR_SUCCESS;
  }
  const std::optional<std::string> text = win32::readBoundedText(subKey, win32::kLongestSubkeyPath);
  if (!text) {
    return ERROR_INVALID_PARAMETER;
  }
  // One trailing backslash is allowed.
  const std::size_t end = text->back() == '\\' && text->size() > 1 ? text->size() - 1 : text->size();
  std::size_t start = 0;
  // Each pass takes one component, and end leaves out the allowed trailing backslash. For "A\B\"
  // end is 3, so the passes append \A and \B and start becomes 4. An empty component, as in "A\\B"
  // or a lone "\", is rejected.
  while (start <= end) {
    const std::size_t stop = std::min(text->find('\\', start), end);
    if (stop == start) {
      return ERROR_BAD_PATHNAME;
    }
    if (stop - start > win32::kLongestKeyName) {
      return ERROR_INVALID_PARAMETER;
    }
    *path += u'\\';
    *path += win32::widenLatin1(std::string_view(*text).substr(start, stop - start));
    start = stop + 1;
  }
  return ERROR_SUCCESS;
}

// Turns generic rights into key rights and keeps the specific bits. MAXIMUM_ALLOWED passes through
// for openAt to handle.
ACCESS_MASK mapKeyAccess(REGSAM desired) {
  ACCESS_MASK access = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if ((desired & (GENERIC_READ | GENERIC_EXECUTE)) != 0) {
    access |= KEY_READ;
  }
  if ((desired & GENERIC_WRITE) != 0) {
    access |= KEY_WRITE;
  }
  if ((desired & GENERIC_ALL) != 0) {
    access |= KEY_ALL_ACCESS;
  }
  return access;
}

// Opens the key at path with the rights asked, or with all the token allows there for MAXIMUM_ALLOWED.
LSTATUS openAt(const std::u16string& path, REGSAM desired, PHKEY result) {
  auto key = machine::Registry::instance().open(path);
  if (!key) {
    return ERROR_FILE_NOT_FOUND;
  }
  const ACCESS_MASK allowed = win32::allowedRights(path);
  ACCESS_MASK access = mapKeyAccess(desired);
  const bool maximum = (access & MAXIMUM_ALLOWED) != 0;
  // MAXIMUM_ALLOWED is a request and not a right, so it must go before the comparison, which would
  // otherwise refuse it. Explicit rights asked along with it must still be allowed.
  access &= ~MAXIMUM_ALLOWED;
  if ((access & ~allowed) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  *result = static_cast<HKEY>(machine::Process::current().handles().insert(
      std::make_shared<win32::RegistryKeyObject>(std::move(key), path), maximum ? allowed : access));
  return ERROR_SUCCESS;
}

// The open key of hKey and the absolute path of lpSubKey below it, or the error that rejects either.
LSTATUS parentAndPath(HKEY hKey, LPCSTR subKey, OpenKey* parent, std::u16string* path) {
  LSTATUS error = ERROR_SUCCESS;
  *parent = win32::openKeyOf(hKey, &error);
  if (!parent->object) {
    return error;
  }
  return subkeyPath(*parent, subKey, path);
}

}  // namespace

LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr || ulOptions != 0 ||
      (samDesired & (KEY_WOW64_64KEY | KEY_WOW64_32KEY)) == (KEY_WOW64_64KEY | KEY_WOW64_32KEY)) {
    return ERROR_INVALID_PARAMETER;
  }
  *phkResult = nullptr;
  OpenKey parent;
  std::u16string path;
  if (const LSTATUS error = parentAndPath(hKey, lpSubKey, &parent, &path); error != ERROR_SUCCESS) {
    return error;
  }
  // The WOW64 view bits are not part of KEY_ALL_ACCESS, so leaving them in would make openAt deny
  // the request.
  return openAt(path, samDesired & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY), phkResult);
}

LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (phkResult == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *phkResult = nullptr;
  OpenKey parent;
  std::u16string path;
  if (const LSTATUS error = parentAndPath(hKey, lpSubKey, &parent, &path); error != ERROR_SUCCESS) {
    return error;
  }
  // An existing key is opened without needing KEY_CREATE_SUB_KEY. A new one needs that right both
  // in the parent handle and in the token's rights on the new path.
  if (!machine::Registry::instance().open(path)) {
    if ((parent.granted & KEY_CREATE_SUB_KEY) == 0 || (win32::allowedRights(path) & KEY_CREATE_SUB_KEY) == 0) {
      return ERROR_ACCESS_DENIED;
    }
    if (!machine::Registry::instance().create(path, true)) {
      return ERROR_KEY_DELETED;
    }
  }
  return openAt(path, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS RegCloseKey(HKEY hKey) {
  // openKeyOf resolves these without the handle table, so there is no entry to close.
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) {
    return ERROR_SUCCESS;
  }
  machine::HandleTable& handles = machine::Process::current().handles();
  // The typed lookup keeps a handle to another kind of object from being closed here. A deleted
  // key's handle can still be closed, since isDeleted is not asked.
  if (!handles.lookupAs<win32::RegistryKeyObject>(reinterpret_cast<HANDLE>(hKey))) {
    return ERROR_INVALID_HANDLE;
  }
  handles.close(reinterpret_cast<HANDLE>(hKey));
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  LSTATUS error = ERROR_SUCCESS;
  const OpenKey key = win32::openKeyOf(hKey, &error);
  if (!key.object) {
    return error;
  }
  if ((key.granted & KEY_ENUMERATE_SUB_KEYS) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  if (lpName == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  std::u16string name;
  switch (key.object->key().subkeyName(dwIndex, name)) {
    case machine::RegistryStatus::ok:
      break;
    case machine::RegistryStatus::notFound:
      return ERROR_NO_MORE_ITEMS;
    default:
      return ERROR_KEY_DELETED;
  }
  // The size must leave room for the terminator: a name of 5 characters needs cchName of at least
  // 6.
  if (name.size() >= cchName) {
    return ERROR_MORE_DATA;
  }
  const std::string narrow = win32::narrowLatin1(name);
  std::copy(narrow.begin(), narrow.end(), lpName);
  lpName[narrow.size()] = 0;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  OpenKey parent;
  std::u16string path;
  if (const LSTATUS error = parentAndPath(hKey, lpSubKey, &parent, &path); error != ERROR_SUCCESS) {
    return error;
  }
  // An empty subkey names the handle's own key, which may be deleted unless it is a predefined
  // one.
  if (parent.predefined && *lpSubKey == 0) {
    return ERROR_ACCESS_DENIED;
  }
  const auto key = machine::Registry::instance().open(path);
  if (!key) {
    return ERROR_FILE_NOT_FOUND;
  }
  // The test uses the token's rights on the path, not those granted to hKey. A key that still has
  // subkeys is refused, so a tree must be deleted from the leaves up.
  if ((win32::allowedRights(path) & DELETE) == 0 || key->subkeyCount() > 0) {
    return ERROR_ACCESS_DENIED;
  }
  switch (key->deleteKey()) {
    case machine::RegistryStatus::ok:
      return ERROR_SUCCESS;
    case machine::RegistryStatus::keyDeleted:
      return ERROR_KEY_DELETED;
    default:
      return ERROR_ACCESS_DENIED;
  }
}
