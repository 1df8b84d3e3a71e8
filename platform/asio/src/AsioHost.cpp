/*
 * Lists the audio drivers registered on the machine and creates one of them through COM.
 * installedDrivers walks the subkeys, reads their values with readText and keeps an entry only if
 * parseClsid accepts its class identifier; createDriver then passes that identifier to COM.
 * Nothing is kept between calls, so each listing reads the registry again.
 */
#include "asio/AsioHost.h"

#include "com/ComApi.h"
#include "win32/Registry.h"

namespace asiohost {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The value of the digits at [at, at + count), or false when one is no hexadecimal digit.
bool readHex(const std::string& text, size_t at, size_t count, uint32_t& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) {
      return false;
    }
    // Each digit moves the value up four bits: "1F" gives 1, then 16 + 15 = 31. Eight digits fill
    // the 32 bits.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

// A REG_SZ value of the open key, or empty when it is missing, of another type or longer than the buffer.
std::string readText(HKEY key, const char* name) {
  char buffer[256] = {};
  // Holds back one byte, so that a text stored without its zero still ends inside the buffer.
  DWORD bytes = sizeof(buffer) - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  buffer[sizeof(buffer) - 1] = 0;
  return buffer;
}

}  // namespace

bool parseClsid(const std::string& text, CLSID& clsid) {
  // The length is tested first, which keeps every fixed position below within the text.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-') {
    return false;
  }
  uint32_t part = 0;
  if (!readHex(text, 1, 8, part)) {
    return false;
  }
  clsid.Data1 = part;
  if (!readHex(text, 10, 4, part)) {
    return false;
  }
  clsid.Data2 = static_cast<uint16_t>(part);
  if (!readHex(text, 15, 4, part)) {
    return false;
  }
  clsid.Data3 = static_cast<uint16_t>(part);
  // The eight single bytes start at 20 and 22, then step over the dash at 24 and go on from 25.
  const size_t byteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!readHex(text, byteAt[i], 2, part)) {
      return false;
    }
    clsid.Data4[i] = static_cast<uint8_t>(part);
  }
  return true;
}

std::vector<InstalledDriver> installedDrivers() {
  std::vector<InstalledDriver> drivers;
  HKEY root = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kAsioDriversKey, &root) != ERROR_SUCCESS) {
    return drivers;
  }
  char name[256] = {};
  for (DWORD index = 0; RegEnumKeyA(root, index, name, sizeof(name)) == ERROR_SUCCESS; ++index) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, name, &key) != ERROR_SUCCESS) {
      continue;
    }
    // A missing description only leaves the field empty; the class identifier alone decides
    // whether the entry is kept.
    InstalledDriver driver{name, {}, readText(key, "Description")};
    if (parseClsid(readText(key, "CLSID"), driver.clsid)) {
      drivers.push_back(driver);
    }
    RegCloseKey(key);
  }
  RegCloseKey(root);
  return drivers;
}

HRESULT createDriver(const InstalledDriver& driver, IASIO** result) {
  if (result == nullptr) {
    return E_POINTER;
  }
  *result = nullptr;
  return CoCreateInstance(driver.clsid, nullptr, CLSCTX_INPROC_SERVER, driver.clsid, reinterpret_cast<void**>(result));
}

}  // namespace asiohost
