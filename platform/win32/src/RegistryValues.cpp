/*
 * Reads and writes registry values for narrow callers. Text types are kept as UTF-16 in the
 * registry, so RegSetValueExA widens them before storing and RegQueryValueExA narrows them through
 * narrowData before it measures or copies them; other types pass as raw bytes. Both calls resolve
 * the key with openKeyOf and check the right granted to the handle before touching the value.
 */
#include <cstring>
#include <string>
#include <vector>

#include "NarrowText.h"
#include "RegistryKeyObject.h"
#include "win32/Registry.h"

namespace {

constexpr std::size_t kLongestValueName = 16383;
// Measured on the caller's bytes, before text is widened.
constexpr DWORD kLargestValue = 1024 * 1024;

bool isText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value name's text; "" for the default value.
std::optional<std::u16string> valueNameOf(LPCSTR name) {
  if (name == nullptr) {
    return std::u16string();
  }
  const std::optional<std::string> text = win32::readBoundedText(name, kLongestValueName);
  if (!text) {
    return std::nullopt;
  }
  return win32::widenLatin1(*text);
}

// The bytes a narrow caller reads: texts narrowed from their UTF-16 units (an odd last byte dropped).
std::vector<std::uint8_t> narrowData(const machine::RegistryValue& value) {
  if (!isText(value.type)) {
    return value.data;
  }
  std::u16string units(value.data.size() / 2, u'\0');
  std::memcpy(units.data(), value.data.data(), units.size() * 2);
  const std::string narrow = win32::narrowLatin1(units);
  return std::vector<std::uint8_t>(narrow.begin(), narrow.end());
}

}  // namespace

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  // A data buffer without a size cannot be bounded, so a null lpcbData is accepted only together
  // with a null lpData.
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  LSTATUS error = ERROR_SUCCESS;
  const win32::OpenKey key = win32::openKeyOf(hKey, &error);
  if (!key.object) {
    return error;
  }
  if ((key.granted & KEY_QUERY_VALUE) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  const std::optional<std::u16string> name = valueNameOf(lpValueName);
  if (!name) {
    return ERROR_INVALID_PARAMETER;
  }
  machine::RegistryValue value;
  switch (key.object->key().queryValue(*name, value)) {
    case machine::RegistryStatus::ok:
      break;
    case machine::RegistryStatus::keyDeleted:
      return ERROR_KEY_DELETED;
    default:
      return ERROR_FILE_NOT_FOUND;
  }
  const std::vector<std::uint8_t> data = narrowData(value);
  if (lpType != nullptr) {
    *lpType = value.type;
  }
  if (lpcbData == nullptr) {
    return ERROR_SUCCESS;
  }
  // The capacity has to be read before the needed size overwrites it. That size counts narrowed
  // bytes, not stored ones, and is written even when the call then returns ERROR_MORE_DATA, so the
  // caller can retry with a larger buffer.
  const DWORD capacity = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (lpData == nullptr) {
    return ERROR_SUCCESS;
  }
  if (data.size() > capacity) {
    return ERROR_MORE_DATA;
  }
  std::copy(data.begin(), data.end(), lpData);
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (Reserved != 0 || cbData > kLargestValue || (lpData == nullptr && cbData > 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  LSTATUS error = ERROR_SUCCESS;
  const win32::OpenKey key = win32::openKeyOf(hKey, &error);
  if (!key.object) {
    return error;
  }
  if ((key.granted & KEY_SET_VALUE) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  const std::optional<std::u16string> name = valueNameOf(lpValueName);
  if (!name) {
    return ERROR_INVALID_PARAMETER;
  }
  machine::RegistryStatus status;
  if (isText(dwType)) {
    // A null lpData gets here only with cbData 0, which makes an empty view. The size given to
    // setValue is in bytes, hence twice the unit count.
    const std::u16string wide = win32::widenLatin1(std::string_view(reinterpret_cast<const char*>(lpData), cbData));
    status = key.object->key().setValue(*name, dwType, wide.data(), wide.size() * 2);
  } else {
    status = key.object->key().setValue(*name, dwType, lpData, cbData);
  }
  return status == machine::RegistryStatus::ok ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}
