/*
 * Loads and stores pairs of numbers below the service's registry key. The public functions name
 * the two values and apply defaults and limits, while readPair and writePair open the key, move
 * both numbers and close it again. Reads go through local variables first, so a failed read leaves
 * the caller with the defaults set at the start and not with half a pair. Writes store the numbers
 * as given, so limits take effect when they are read back.
 */
#include "ServiceSettings.h"

#include <cstdio>

#include "win32/Registry.h"

namespace {

constexpr char16_t kServiceKey[] = u"System\\CurrentControlSet\\SERVICES\\TARVIK";

// The caller owns the returned key and closes it with RegCloseKey; null means that it could not be
// opened. Only writers pass create, so a read never leaves an empty key behind.
HKEY openParameters(bool create) {
  char path[kServicePathBytes];
  serviceParametersPath(path);
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) == ERROR_SUCCESS ||
      (create && RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) == ERROR_SUCCESS)) {
    return key;
  }
  return nullptr;
}

bool readNumber(HKEY key, const char* name, uint32_t& out) {
  uint32_t value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof(value);
  // The type and size are checked as well as the result, since a value of another type could also
  // fit into four bytes.
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof(value)) {
    return false;
  }
  out = value;
  return true;
}

bool writeNumber(HKEY key, const char* name, uint32_t value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
}

// Reads both numbers of the parameters key; false when the key or either value cannot be read.
bool readPair(const char* first, uint32_t& firstValue, const char* second, uint32_t& secondValue) {
  HKEY key = openParameters(false);
  if (key == nullptr) {
    return false;
  }
  const bool read = readNumber(key, first, firstValue) && readNumber(key, second, secondValue);
  RegCloseKey(key);
  return read;
}

bool writePair(const char* first, uint32_t firstValue, const char* second, uint32_t secondValue) {
  HKEY key = openParameters(true);
  if (key == nullptr) {
    return false;
  }
  // The second write is tried even when the first fails, so false can mean that one of the two
  // values was stored.
  const bool firstWritten = writeNumber(key, first, firstValue);
  const bool secondWritten = writeNumber(key, second, secondValue);
  RegCloseKey(key);
  return firstWritten && secondWritten;
}

}  // namespace

// Narrows the key character by character, which keeps the text intact because it is plain ASCII.
// The 40 characters of the key and the 12 of the suffix take 53 bytes with the terminator.
void serviceParametersPath(char* buffer) {
  if (buffer == nullptr) {
    return;
  }
  size_t n = 0;
  for (; kServiceKey[n] != 0 && n + 1 < kServicePathBytes; ++n) {
    buffer[n] = static_cast<char>(kServiceKey[n]);
  }
  buffer[n] = 0;
  snprintf(buffer + n, kServicePathBytes - n, "\\Parameters\\");
}

bool readServicePerformanceMode(PerformanceMode& out) {
  out.setDefaults();
  uint32_t length = 0;
  uint32_t count = 0;
  if (!readPair("PerformanceMode_USB_LEN", length, "PerformanceMode_USB_NUM", count)) {
    return false;
  }
  out.setUsbLen(length);
  out.setUsbNum(count);
  out.clamp();
  return true;
}

bool writeServicePerformanceMode(const PerformanceMode& mode) {
  return writePair("PerformanceMode_USB_LEN", mode.mUsbLen, "PerformanceMode_USB_NUM", mode.mUsbNum);
}

bool readServiceBufferSize(BufferSizeSetting& out) {
  out = {BufferSizeSetting::kDefaultSize, 0};
  uint32_t size = 0;
  uint32_t force = 0;
  if (!readPair("DefBufferSize", size, "DefBufferSize_Force", force)) {
    return false;
  }
  out = {clampBufferSize(size), force};
  return true;
}

bool writeServiceBufferSize(const BufferSizeSetting& setting) {
  return writePair("DefBufferSize", setting.mDefBufferSize, "DefBufferSize_Force", setting.mDefBufferSizeForce);
}
